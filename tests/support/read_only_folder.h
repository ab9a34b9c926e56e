#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

namespace ondrel::test {

// Makes |folder| read-only for the calling thread while it exists. Tests often run as root,
// whom permission bits do not stop: the thread then also gives up its right to override them
// (CAP_DAC_OVERRIDE stays permitted and comes back at the end).
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString &folder) : folder_(folder.toLocal8Bit()) {
    ::chmod(folder_.constData(), 0555);
    if (::syscall(SYS_capget, &header_, data_) == 0) {
      const __u32 override_bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
      saved_effective_ = data_[0].effective;
      data_[0].effective &= ~override_bits;
      dropped_ = ::syscall(SYS_capset, &header_, data_) == 0;
    }
  }
  ~ReadOnlyFolder() {
    if (dropped_) {
      data_[0].effective = saved_effective_;
      ::syscall(SYS_capset, &header_, data_);
    }
    ::chmod(folder_.constData(), 0755);
  }
  ReadOnlyFolder(const ReadOnlyFolder &) = delete;
  ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

 private:
  QByteArray folder_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[2]{};
  __u32 saved_effective_ = 0;
  bool dropped_ = false;
};

}  // namespace ondrel::test
