/*
 * Turns one path/value pair into the matching typed set call on the server session. SetVisitor
 * issues the immediate set calls, and TransactionalSetVisitor issues the transactional variants
 * with the same conversions. Text is encoded to UTF-8 and sent as bytes. Integers go out as
 * int64_t. Vectors are passed as a raw pointer, an element type and a count.
 */
#include "SetVisitor.h"

#include "CoreServer.h"

#include <cstdint>
#include <vector>

namespace quelmar {
namespace {

// Text values travel as byte arrays, so the server receives exactly the UTF-8 bytes.
std::vector<uint8_t> utf8Bytes(const std::wstring& text) {
  // The iterator-range copy takes every byte of the encoded string, including embedded zero bytes,
  // because it looks for no terminator.
  const std::string encoded = python::wideTextToUtf8(text);
  return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

}  // namespace

void SetVisitor::operator()(const std::pair<std::string, std::wstring>& item) const {
  m_server.setByte(item.first, utf8Bytes(item.second));
}

void SetVisitor::operator()(const std::pair<std::string, double>& item) const {
  m_server.setDouble(item.first, item.second);
}

void SetVisitor::operator()(const std::pair<std::string, std::complex<double>>& item) const {
  m_server.setComplex(item.first, item.second);
}

void SetVisitor::operator()(const std::pair<std::string, long long>& item) const {
  // long long is at least 64 bits wide; the cast only spells out the int64_t type that the server
  // call takes.
  m_server.setInt(item.first, static_cast<int64_t>(item.second));
}

void SetVisitor::operator()(const std::pair<std::string, QMVectorRef>& item) const {
  const QMVectorRef& vector = item.second;
  // count is cast to size_t and the data pointer is handed on unchanged, so the memory it refers
  // to must stay valid for the whole call.
  m_server.setVector(item.first, vector.data, vector.elementType, static_cast<std::size_t>(vector.count));
}

// Same conversions as SetVisitor, but each value goes to the session's transactional set call
// instead of the immediate one.
void TransactionalSetVisitor::operator()(const std::pair<std::string, std::wstring>& item) const {
  m_server.transactionalSetByte(item.first, utf8Bytes(item.second));
}

void TransactionalSetVisitor::operator()(const std::pair<std::string, double>& item) const {
  m_server.transactionalSetDouble(item.first, item.second);
}

void TransactionalSetVisitor::operator()(const std::pair<std::string, std::complex<double>>& item) const {
  m_server.transactionalSetComplex(item.first, item.second);
}

void TransactionalSetVisitor::operator()(const std::pair<std::string, long long>& item) const {
  m_server.transactionalSetInt(item.first, static_cast<int64_t>(item.second));
}

void TransactionalSetVisitor::operator()(const std::pair<std::string, QMVectorRef>& item) const {
  const QMVectorRef& vector = item.second;
  m_server.transactionalSetVector(item.first, vector.data, vector.elementType,
                                  static_cast<std::size_t>(vector.count));
}

}  // namespace quelmar
