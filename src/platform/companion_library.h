#pragma once

#include <QString>

namespace ondrel {

// A library of the program's own that is opened on first use rather than at
// start (it brings heavy dependencies: LibTorch, the recogniser's numeric
// libraries). It is looked for beside the core library first, then on the
// system's search path. Never closed: its code may be running until the end.
class CompanionLibrary {
 public:
  // |base_name| without prefix or suffix, e.g. "ondrel_tensor".
  static CompanionLibrary open(const QString &base_name);

  bool is_open() const { return handle_ != nullptr; }
  // Why it could not be opened (the system's own words); empty when it is open.
  const QString &error() const { return error_; }
  // The exported function |name|, or null.
  void *symbol(const char *name) const;

 private:
  void *handle_ = nullptr;
  QString error_;
};

}  // namespace ondrel
