/*
 * Pulls one child at a time from the reader, makes its object and hands it on, giving up at the
 * first irregularity; the container is returned only after the whole text has been read.
 */
#include "server_client/StreamedContainer.h"

#include "foundation/logging/HeldLogLines.h"
#include "foundation/xml/XmlStreamReader.h"
#include "server_client/MainServerApi.h"
#include "server_client/MakeItem.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"

std::shared_ptr<TarnContainer> ReadStreamedContainer(const std::shared_ptr<TarnClient>& client, const std::string& key,
                                                     std::string_view text, HeldLogLines& lines,
                                                     const std::function<void(std::shared_ptr<TarnItem>)>& sink) {
  // What making the objects logs waits until the whole text has proved
  // sound: a text read again as a tree logs it again.
  const HeldLogLines::Scope hold(&lines, HeldLogLines::Mode::kHoldAll);
  const auto fail = [&lines] {
    lines.discard();
    return nullptr;
  };
  XmlStreamReader reader(text);
  const XmlNode root = reader.root();
  if (root.isNull() || root.getName() != kMediaContainerElement) return fail();
  auto container = std::make_shared<TarnContainer>(client, key);
  container->readAttributes(root);
  for (XmlNode child = reader.nextChild(); !child.isNull(); child = reader.nextChild()) {
    // Tested before makeItem, so a deferred placeholder never reaches the sink, though objects of
    // earlier children already have.
    if (child.getAttribute("deferred") == "1") return fail();
    std::shared_ptr<TarnItem> item = makeItem(client, container, child);
    if (!item) return fail();
    if (sink) {
      sink(std::move(item));
    } else {
      container->items().push_back(std::move(item));
    }
  }
  // A null child ends the loop without telling why; finish() settles it, so text broken after
  // three children gives no container instead of one with three items.
  if (!reader.finish()) return fail();
  return container;
}
