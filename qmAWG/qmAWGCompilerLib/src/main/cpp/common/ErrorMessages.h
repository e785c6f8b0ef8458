#pragma once
// The numbered texts of everything the sequencer compiler reports, and their formatting.
// Boost.Format stays in the source file: this header is included by every stage.
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>

namespace quelmar {

/// One argument of ErrorMessages::format: a view of a text, or a number. It refers to
/// the caller's text, so it lives only for the call it is made for. The constructors are
/// implicit so that format takes plain values. bool and char are left out on purpose:
/// no catalog text takes a flag, and a char would print as a character.
class ErrorMessageArg {
 public:
  ErrorMessageArg(const std::string& text) : m_kind(Kind::Text), m_text(&text) {}
  ErrorMessageArg(const char* text) : m_kind(Kind::CText), m_ctext(text) {}
  ErrorMessageArg(double number) : m_kind(Kind::Real), m_real(number) {}
  ErrorMessageArg(float number) : m_kind(Kind::Real), m_real(number) {}
  /// Integers of any width print in decimal.
  template <class T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                          !std::is_same<T, char>::value,
                                      int> = 0>
  ErrorMessageArg(T number) {
    if (std::is_signed<T>::value) {
      m_kind = Kind::Signed;
      m_signed = static_cast<long long>(number);
    } else {
      m_kind = Kind::Unsigned;
      m_unsigned = static_cast<unsigned long long>(number);
    }
  }

  enum class Kind { Text, CText, Signed, Unsigned, Real };
  Kind kind() const { return m_kind; }
  const std::string& text() const { return *m_text; }
  /// Null stands for the empty text.
  const char* ctext() const { return m_ctext; }
  long long signedNumber() const { return m_signed; }
  unsigned long long unsignedNumber() const { return m_unsigned; }
  double real() const { return m_real; }

 private:
  Kind m_kind;
  union {
    const std::string* m_text;
    const char* m_ctext;
    long long m_signed;
    unsigned long long m_unsigned;
    double m_real;
  };
};

/// The compiler's message catalog: numbered format texts with the placeholders %1% to
/// %4%. Built on first use and read-only afterwards, so any thread may format.
class ErrorMessages {
 public:
  /// Every number with its format text.
  static const std::map<int, std::string>& errorMessages();

  /// The text of message number with its placeholders filled, each argument written as a
  /// stream writes it by default (a double with six significant digits).
  /// Throws std::out_of_range "map::at:  key not found" for a number the catalog lacks,
  /// boost::io::too_many_args when more arguments are given than the text refers to and
  /// boost::io::too_few_args when fewer are.
  template <class... Args>
  static std::string format(int number, const Args&... args) {
    static_assert(sizeof...(Args) <= 4, "catalog texts take at most four arguments");
    return formatArgs(number, {ErrorMessageArg(args)...});
  }

  static std::string formatArgs(int number, std::initializer_list<ErrorMessageArg> args);
};

}  // namespace quelmar
