#include "foundation/xml/XmlStreamReader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <climits>

namespace {

// As a read-only XmlDocument: no network, short texts kept in their nodes.
constexpr int kStreamParseOptions = XML_PARSE_NONET | XML_PARSE_COMPACT;

constexpr int kElementType = XML_READER_TYPE_ELEMENT;

// The library's two kinds of diagnostic callbacks; both count into the int
// they are given.
void CountGenericDiagnostic(void* count, const char* /*format*/, ...) { ++*static_cast<int*>(count); }
void CountDiagnostic(void* count, xmlErrorPtr /*error*/) { ++*static_cast<int*>(count); }

// Counts the calling thread's generic diagnostics into `count` for its
// scope, then logs them again (the library keeps that handler per thread).
class CountedDiagnostics {
 public:
  explicit CountedDiagnostics(int& count) { xmlSetGenericErrorFunc(&count, CountGenericDiagnostic); }
  ~CountedDiagnostics() { xmlSetGenericErrorFunc(nullptr, LogXmlError); }
  CountedDiagnostics(const CountedDiagnostics&) = delete;
  CountedDiagnostics& operator=(const CountedDiagnostics&) = delete;
};

}  // namespace

void XmlStreamReader::ReaderFree::operator()(_xmlTextReader* reader) const { xmlFreeTextReader(reader); }

XmlStreamReader::XmlStreamReader(std::string_view text) {
  PrepareXmlLibrary();
  if (text.size() > static_cast<size_t>(INT_MAX)) {
    failed_ = true;
    return;
  }
  const CountedDiagnostics counted(diagnostics_);
  reader_.reset(xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kStreamParseOptions));
  if (!reader_) {
    failed_ = true;
    return;
  }
  xmlTextReaderSetStructuredErrorHandler(reader_.get(), CountDiagnostic, &diagnostics_);
}

XmlStreamReader::~XmlStreamReader() {
  if (!reader_) return;
  const CountedDiagnostics counted(diagnostics_);
  reader_.reset();
}

XmlNode XmlStreamReader::fail() {
  failed_ = true;
  childrenDone_ = true;
  return {};
}

XmlNode XmlStreamReader::root() {
  if (failed_) return {};
  const CountedDiagnostics counted(diagnostics_);
  int result;
  while ((result = xmlTextReaderRead(reader_.get())) == 1) {
    if (xmlTextReaderNodeType(reader_.get()) != kElementType) continue;
    // An empty root has no children; its reader stands on what follows it.
    const int empty = xmlTextReaderIsEmptyElement(reader_.get());
    if (empty < 0) return fail();
    inRoot_ = empty == 0;
    childrenDone_ = !inRoot_;
    return XmlNode(xmlTextReaderCurrentNode(reader_.get()));
  }
  return fail();
}

XmlNode XmlStreamReader::nextChild() {
  if (failed_ || childrenDone_ || !inRoot_) return {};
  const CountedDiagnostics counted(diagnostics_);
  // Into the root for the first child, past the previous child (freeing it)
  // for the others.
  int result = childTaken_ ? xmlTextReaderNext(reader_.get()) : xmlTextReaderRead(reader_.get());
  while (result == 1) {
    const int depth = xmlTextReaderDepth(reader_.get());
    if (depth == 0) {  // the root's end tag
      childrenDone_ = true;
      return {};
    }
    if (depth == 1 && xmlTextReaderNodeType(reader_.get()) == kElementType) {
      xmlNodePtr child = xmlTextReaderExpand(reader_.get());
      if (child == nullptr) return fail();
      childTaken_ = true;
      return XmlNode(child);
    }
    result = xmlTextReaderNext(reader_.get());
  }
  return fail();
}

bool XmlStreamReader::finish() {
  while (!nextChild().isNull()) {
  }
  if (failed_) return false;
  const CountedDiagnostics counted(diagnostics_);
  int result;
  while ((result = xmlTextReaderRead(reader_.get())) == 1) {
  }
  if (result != 0) failed_ = true;
  return !failed_ && diagnostics_ == 0;
}
