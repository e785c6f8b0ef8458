#pragma once
// The session object's visitors for setMultiple: each applies one converted pair as
// one session call. They run with the interpreter lock released and touch no Python
// object; session errors pass through unchanged.
#include "pySetMultiple.h"

namespace quelmar {

class CoreServer;

/// Plain node sets: text as UTF-8 bytes (setByte), doubles, complex values,
/// integers and vectors with the matching session setter.
class SetVisitor {
 public:
  explicit SetVisitor(CoreServer& server) : m_server(server) {}
  void operator()(const std::pair<std::string, std::wstring>& item) const;
  void operator()(const std::pair<std::string, double>& item) const;
  void operator()(const std::pair<std::string, std::complex<double>>& item) const;
  void operator()(const std::pair<std::string, long long>& item) const;
  void operator()(const std::pair<std::string, QMVectorRef>& item) const;

 private:
  CoreServer& m_server;
};

/// The same pairs as transactional sets; the caller begins and ends the transaction.
class TransactionalSetVisitor {
 public:
  explicit TransactionalSetVisitor(CoreServer& server) : m_server(server) {}
  void operator()(const std::pair<std::string, std::wstring>& item) const;
  void operator()(const std::pair<std::string, double>& item) const;
  void operator()(const std::pair<std::string, std::complex<double>>& item) const;
  void operator()(const std::pair<std::string, long long>& item) const;
  void operator()(const std::pair<std::string, QMVectorRef>& item) const;

 private:
  CoreServer& m_server;
};

}  // namespace quelmar
