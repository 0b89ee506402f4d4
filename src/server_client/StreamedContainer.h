// Builds a container from a listing's text one child at a time, the way a
// long listing is read: each child's elements are freed once its object is
// made, so the whole parsed tree never exists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class HeldLogLines;
class TarnClient;
class TarnContainer;
class TarnItem;

// The container for `key` made from `text`, a listing fetched through
// `client`: the "MediaContainer" root's attributes and one object (makeItem)
// per element child, in document order, exactly as from the parsed tree.
// Empty, with nothing logged, when the text does not make a container this
// way: it is not well-formed, the XML library reports anything about it, the
// root is another element, a child is deferred or no object is made for one.
// The caller then reads the text as a tree, which reports the fault or
// fetches the deferred children. The lines logged while the objects are made
// are held in `lines` (discarded on failure), for the caller to release.
// With `sink`, each object goes to it as soon as it is made instead of into
// the container, also when the read fails later on (what the sink logs is
// held with the rest).
std::shared_ptr<TarnContainer> ReadStreamedContainer(
    const std::shared_ptr<TarnClient>& client, const std::string& key, std::string_view text, HeldLogLines& lines,
    const std::function<void(std::shared_ptr<TarnItem>)>& sink = nullptr);
