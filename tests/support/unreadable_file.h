#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>

namespace ondrel::test {

// Makes |file| unreadable for the calling thread while it exists. Tests often run as root,
// whom permission bits do not stop: the thread then also gives up its right to override them
// (the rights stay permitted and come back at the end).
class UnreadableFile {
 public:
  explicit UnreadableFile(const QString &file) : file_(file.toLocal8Bit()) {
    ::chmod(file_.constData(), 0000);
    if (::syscall(SYS_capget, &header_, data_) == 0) {
      const __u32 override_bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
      saved_effective_ = data_[0].effective;
      data_[0].effective &= ~override_bits;
      dropped_ = ::syscall(SYS_capset, &header_, data_) == 0;
    }
  }
  ~UnreadableFile() {
    if (dropped_) {
      data_[0].effective = saved_effective_;
      ::syscall(SYS_capset, &header_, data_);
    }
    ::chmod(file_.constData(), 0644);
  }
  UnreadableFile(const UnreadableFile &) = delete;
  UnreadableFile &operator=(const UnreadableFile &) = delete;

 private:
  QByteArray file_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data_[2]{};
  __u32 saved_effective_ = 0;
  bool dropped_ = false;
};

}  // namespace ondrel::test
