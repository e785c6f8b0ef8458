#pragma once
// The base of the compiler's own exceptions: plain standard exceptions with a message,
// each with the text what() gives when the message is empty.
#include <exception>
#include <string>
#include <utility>

namespace quelmar {

class MessageException : public std::exception {
 public:
  ~MessageException() override;
  const char* what() const noexcept override;

 protected:
  MessageException(std::string message, const char* emptyText)
      : m_message(std::move(message)), m_emptyText(emptyText) {}

 private:
  std::string m_message;
  const char* m_emptyText;
};

}  // namespace quelmar
