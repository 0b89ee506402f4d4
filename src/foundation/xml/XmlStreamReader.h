// Reads a document's root element and then its element children one at a
// time, each whole, without ever holding the whole tree: a child's nodes are
// freed when the next one is read. For long listings, whose parsed tree
// takes about 14 times their text.
//
// The reader is meant as the fast path beside XmlDocument: it logs nothing.
// Whatever the library reports (an error or a mere warning) makes the read
// unclean; a caller then reads the text as an XmlDocument, which reports
// the document's faults the usual way. The parser options are those of a
// read-only XmlDocument (no DTD or entity loaded from outside, no network,
// libxml2's size and expansion limits kept).
//
// Threading: one thread at a time; each call routes that thread's library
// diagnostics to the reader for its length.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/xml/Xml.h"

struct _xmlTextReader;

class XmlStreamReader {
 public:
  // A reader of `text`, which must outlive it. Nothing is read yet.
  explicit XmlStreamReader(std::string_view text);
  ~XmlStreamReader();
  XmlStreamReader(const XmlStreamReader&) = delete;
  XmlStreamReader& operator=(const XmlStreamReader&) = delete;

  // Reads up to the root element's start tag: the root with its attributes
  // and no children. A null node when the text fails before it. Call once,
  // first.
  XmlNode root();
  // The root's next element child with everything inside it (other nodes
  // between children are skipped). Valid until the next call; a null node
  // after the last child or when the text fails.
  XmlNode nextChild();
  // Reads whatever is left of the text. True when all of it was read, it is
  // well-formed and the library reported nothing about it.
  bool finish();

 private:
  // Marks the read failed; gives the null node.
  XmlNode fail();

  struct ReaderFree {
    void operator()(_xmlTextReader* reader) const;
  };
  std::unique_ptr<_xmlTextReader, ReaderFree> reader_;
  int diagnostics_ = 0;
  bool failed_ = false;
  bool inRoot_ = false;        // root() found a root that has children to read
  bool childTaken_ = false;    // nextChild() gave a child; the next read skips it
  bool childrenDone_ = false;  // the root's end was reached
};
