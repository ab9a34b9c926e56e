#pragma once

#include <QtGlobal>

namespace ondrel {

// Which studio session a running request belongs to. New Voice advances it;
// a result that comes back with an older token belongs to a session that is
// gone, so it is dropped and writes no file.
class SessionEpoch {
 public:
  using Token = quint64;

  Token current() const { return current_; }
  Token advance() { return ++current_; }
  bool is_current(Token token) const { return token == current_; }

 private:
  Token current_ = 1;
};

}  // namespace ondrel
