/*
 * Renders deferred messages for a locale. The base class looks the message up in the catalogue,
 * and the argument classes use the result as a Boost.Locale format, fill it through the virtual
 * bind and write it out. Nested translations take their locale from the stream being written, so a
 * whole sentence comes out in one language.
 */
#include "client_profiles/DeferredTranslation.h"

#include <ostream>

#include <boost/locale/format.hpp>
#include <boost/locale/message.hpp>

std::string DeferredTranslation::translate(const std::locale& locale) const {
  // Without a message facet or catalogue entry Boost.Locale answers the
  // identifier, which is the English message.
  return boost::locale::translate(std::string(message)).str(locale);
}

std::ostream& operator<<(std::ostream& out, const NestedTranslation& nested) {
  if (!nested.translation) return out << "(null)";
  // format.str(locale) writes to a stream imbued with that locale, which is how the outer locale
  // gets here.
  return out << nested.translation->translate(out.getloc());
}

template <typename A1>
std::string DeferredTranslation1<A1>::translate(const std::locale& locale) const {
  // The qualified name calls the plain lookup. An unqualified call would come back to this
  // override without end.
  boost::locale::format format(DeferredTranslation::translate(locale));
  // Virtual, so this one translate serves the classes with two to five arguments too. The format
  // refers to the arguments without copying them; they are members and outlive the str call.
  bind(format);
  return format.str(locale);
}

template <typename A1>
void DeferredTranslation1<A1>::bind(boost::locale::format& format) const {
  format % arg1;
}

template <typename A1, typename A2>
void DeferredTranslation2<A1, A2>::bind(boost::locale::format& format) const {
  // The base goes first because position decides the placeholder: arg1 becomes {1}, arg2 {2}. The
  // explicit class name also keeps the call from dispatching back here.
  DeferredTranslation1<A1>::bind(format);
  format % arg2;
}

template <typename A1, typename A2, typename A3>
void DeferredTranslation3<A1, A2, A3>::bind(boost::locale::format& format) const {
  DeferredTranslation2<A1, A2>::bind(format);
  format % arg3;
}

template <typename A1, typename A2, typename A3, typename A4>
void DeferredTranslation4<A1, A2, A3, A4>::bind(boost::locale::format& format) const {
  DeferredTranslation3<A1, A2, A3>::bind(format);
  format % arg4;
}

template <typename A1, typename A2, typename A3, typename A4, typename A5>
void DeferredTranslation5<A1, A2, A3, A4, A5>::bind(boost::locale::format& format) const {
  DeferredTranslation4<A1, A2, A3, A4>::bind(format);
  format % arg5;
}

// The template members are defined in this file alone, so a new argument combination needs a line
// here and a matching extern declaration in the header.
template class DeferredTranslation1<std::string>;
template class DeferredTranslation2<std::string, std::string>;
template class DeferredTranslation3<std::string, std::string, std::string>;
template class DeferredTranslation4<std::string, std::string, std::string, std::string>;
template class DeferredTranslation5<std::string, std::string, std::string, std::string, std::string>;
template class DeferredTranslation1<DeferredTranslationHandle>;
template class DeferredTranslation2<DeferredTranslationHandle, DeferredTranslationHandle>;
template class DeferredTranslation3<DeferredTranslationHandle, DeferredTranslationHandle, std::string>;

// Takes the message as a string, which the translation then owns, so it may be composed at run
// time.
std::shared_ptr<const DeferredTranslation1<std::string>> MakeTranslation1(std::string message, std::string text) {
  return std::make_shared<DeferredTranslation1<std::string>>(std::move(message), std::move(text));
}

std::shared_ptr<const DeferredTranslation3<std::string, std::string, std::string>> MakeTranslation3(std::string message,
                                                                                                    std::string text1,
                                                                                                    std::string text2,
                                                                                                    std::string text3) {
  return std::make_shared<DeferredTranslation3<std::string, std::string, std::string>>(
      std::move(message), std::move(text1), std::move(text2), std::move(text3));
}
