// Texts for people that are translated only when somebody reads them: the
// English message (which is also its catalogue identifier) with the values of
// its "{1}" to "{5}" placeholders, rendered for a locale on request.
//
// The argument classes are instantiated for texts (std::string) and for
// nested translations (a shared DeferredTranslation, translated with the same
// locale when the outer message is rendered). Only the combinations the
// decision reasons use are instantiated (see DeferredTranslation.cpp).
//
// Threading: immutable once made; translate may run on any thread.
#pragma once

#include <iosfwd>
#include <locale>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace boost::locale {
template <typename CharType>
class basic_format;
}  // namespace boost::locale

// A message that lives as long as the program (a string literal): kept by
// the translations without a copy of its own. Decisions make a reason for
// most items they refuse, and their messages are longer than a short text.
struct LiteralMessage {
  const char* text;
};

class DeferredTranslation {
 public:
  explicit DeferredTranslation(std::string message) : ownedMessage_(std::move(message)), message(ownedMessage_) {}
  explicit DeferredTranslation(LiteralMessage message) : message(message.text) {}
  virtual ~DeferredTranslation() = default;
  DeferredTranslation(const DeferredTranslation&) = delete;
  DeferredTranslation& operator=(const DeferredTranslation&) = delete;

  // The message looked up in the locale's catalogue (default domain); the
  // message itself when the locale has no catalogue or no entry for it. The
  // argument classes render it with their arguments.
  virtual std::string translate(const std::locale& locale) const;


 private:
  // The message when it is not a literal (declared before the view of it).
  const std::string ownedMessage_;

 public:
  // The English message with its "{1}".."{5}" placeholders.
  const std::string_view message;
};

using DeferredTranslationHandle = std::shared_ptr<const DeferredTranslation>;

// A nested translation as an argument of a message: written to a stream it
// translates itself with the stream's locale, or writes "(null)" when empty.
struct NestedTranslation {
  DeferredTranslationHandle translation;
};
std::ostream& operator<<(std::ostream& out, const NestedTranslation& nested);

namespace deferred_translation_detail {
// How an argument of type A is kept: texts as they are, nested translations
// in the wrapper the formatter can write.
template <typename A>
struct Stored {
  using type = A;
};
template <>
struct Stored<DeferredTranslationHandle> {
  using type = NestedTranslation;
};
template <typename A>
using StoredT = typename Stored<A>::type;
}  // namespace deferred_translation_detail

// One argument. Each following class adds one argument to the class before
// it, so the arguments sit in placeholder order and bind feeds the base's
// arguments first. The message is a std::string or a LiteralMessage. An
// argument is passed on as given and made into its member once (a text from
// a view, a moved string), not moved down every class.
template <typename A1>
class DeferredTranslation1 : public DeferredTranslation {
 public:
  template <typename Message, typename B1>
  DeferredTranslation1(Message message, B1&& a1)
      : DeferredTranslation(std::move(message)), arg1{std::forward<B1>(a1)} {}

  // The translated message with the arguments put in, rendered for `locale`.
  std::string translate(const std::locale& locale) const override;
  // Feeds the arguments, in order, into `format`.
  virtual void bind(boost::locale::basic_format<char>& format) const;

  const deferred_translation_detail::StoredT<A1> arg1;
};

template <typename A1, typename A2>
class DeferredTranslation2 : public DeferredTranslation1<A1> {
 public:
  template <typename Message, typename B1, typename B2>
  DeferredTranslation2(Message message, B1&& a1, B2&& a2)
      : DeferredTranslation1<A1>(std::move(message), std::forward<B1>(a1)), arg2{std::forward<B2>(a2)} {}
  void bind(boost::locale::basic_format<char>& format) const override;

  const deferred_translation_detail::StoredT<A2> arg2;
};

template <typename A1, typename A2, typename A3>
class DeferredTranslation3 : public DeferredTranslation2<A1, A2> {
 public:
  template <typename Message, typename B1, typename B2, typename B3>
  DeferredTranslation3(Message message, B1&& a1, B2&& a2, B3&& a3)
      : DeferredTranslation2<A1, A2>(std::move(message), std::forward<B1>(a1), std::forward<B2>(a2)),
        arg3{std::forward<B3>(a3)} {}
  void bind(boost::locale::basic_format<char>& format) const override;

  const deferred_translation_detail::StoredT<A3> arg3;
};

template <typename A1, typename A2, typename A3, typename A4>
class DeferredTranslation4 : public DeferredTranslation3<A1, A2, A3> {
 public:
  template <typename Message, typename B1, typename B2, typename B3, typename B4>
  DeferredTranslation4(Message message, B1&& a1, B2&& a2, B3&& a3, B4&& a4)
      : DeferredTranslation3<A1, A2, A3>(std::move(message), std::forward<B1>(a1), std::forward<B2>(a2),
                                         std::forward<B3>(a3)),
        arg4{std::forward<B4>(a4)} {}
  void bind(boost::locale::basic_format<char>& format) const override;

  const deferred_translation_detail::StoredT<A4> arg4;
};

template <typename A1, typename A2, typename A3, typename A4, typename A5>
class DeferredTranslation5 : public DeferredTranslation4<A1, A2, A3, A4> {
 public:
  template <typename Message, typename B1, typename B2, typename B3, typename B4, typename B5>
  DeferredTranslation5(Message message, B1&& a1, B2&& a2, B3&& a3, B4&& a4, B5&& a5)
      : DeferredTranslation4<A1, A2, A3, A4>(std::move(message), std::forward<B1>(a1), std::forward<B2>(a2),
                                             std::forward<B3>(a3), std::forward<B4>(a4)),
        arg5{std::forward<B5>(a5)} {}
  void bind(boost::locale::basic_format<char>& format) const override;

  const deferred_translation_detail::StoredT<A5> arg5;
};

// The instantiations in use; their members are compiled once, in
// DeferredTranslation.cpp.
extern template class DeferredTranslation1<std::string>;
extern template class DeferredTranslation2<std::string, std::string>;
extern template class DeferredTranslation3<std::string, std::string, std::string>;
extern template class DeferredTranslation4<std::string, std::string, std::string, std::string>;
extern template class DeferredTranslation5<std::string, std::string, std::string, std::string, std::string>;
extern template class DeferredTranslation1<DeferredTranslationHandle>;
extern template class DeferredTranslation2<DeferredTranslationHandle, DeferredTranslationHandle>;
extern template class DeferredTranslation3<DeferredTranslationHandle, DeferredTranslationHandle, std::string>;

// A translation of `message` with one text argument.
std::shared_ptr<const DeferredTranslation1<std::string>> MakeTranslation1(std::string message, std::string text);
// A translation of `message` with three text arguments.
std::shared_ptr<const DeferredTranslation3<std::string, std::string, std::string>> MakeTranslation3(std::string message,
                                                                                                    std::string text1,
                                                                                                    std::string text2,
                                                                                                    std::string text3);
