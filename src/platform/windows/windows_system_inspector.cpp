// Windows: installed products are found in the registry (HKEY_LOCAL_MACHINE,
// the 64-bit view, where VB-Audio's and Voicemeeter's installers write), running
// programs through a snapshot of the process list. There are no kernel modules
// to ask about and no sound server: WASAPI lists the endpoints itself.
#include <windows.h>
#include <tlhelp32.h>

#include <QFileInfo>

#include "platform/system_inspector.h"

namespace ondrel {
namespace {

QString registry_error_text(LONG status) {
  wchar_t *text = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   DWORD(status), 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
  // If FormatMessageW cannot produce text, text stays null and the bare number is used instead; a
  // buffer it allocated is released with LocalFree.
  const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(status);
  if (text) ::LocalFree(text);
  return message;
}

// The value as text: strings as they are, numbers in decimal; other kinds are left out.
std::optional<QString> value_text(DWORD type, const std::vector<BYTE> &data, DWORD size) {
  // REG_SZ and REG_EXPAND_SZ are read as UTF-16, and REG_EXPAND_SZ is returned as stored, without
  // expansion.
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      const auto *chars = reinterpret_cast<const wchar_t *>(data.data());
      // Trailing NULs are dropped: "VB" stored with its terminator is 6 bytes, which gives 3
      // characters and then 2.
      int length = int(size / sizeof(wchar_t));
      while (length > 0 && chars[length - 1] == L'\0') --length;
      return QString::fromWCharArray(chars, length);
    }
    case REG_DWORD:
      // DWORD data shorter than 4 bytes, or QWORD data shorter than 8, is dropped rather than read
      // past its end.
      if (size >= 4) return QString::number(*reinterpret_cast<const DWORD *>(data.data()));
      return std::nullopt;
    case REG_QWORD:
      if (size >= 8) return QString::number(*reinterpret_cast<const quint64 *>(data.data()));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

class WindowsSystemInspector : public SystemInspector {
 public:
  bool has_registry() const override { return true; }

  // A key that does not exist gives nullopt; any other failure to open it throws
  // RegistryReadError. KEY_WOW64_64KEY reads the 64-bit view even from a 32-bit process.
  std::optional<std::map<QString, QString>> read_machine_registry_key(const QString &key) override {
    HKEY handle = nullptr;
    const std::wstring path = key.toStdWString();
    const LONG opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &handle);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) return std::nullopt;
    if (opened != ERROR_SUCCESS)
      throw RegistryReadError(QStringLiteral("HKEY_LOCAL_MACHINE\\%1: %2").arg(key, registry_error_text(opened)).toStdString());
    std::map<QString, QString> values;
    // The longest name and value size the buffers. The name gets one extra slot for its terminator
    // and the data gets one extra wide character.
    DWORD longest_name = 0, longest_value = 0;
    ::RegQueryInfoKeyW(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest_name,
                       &longest_value, nullptr, nullptr);
    std::vector<wchar_t> name(longest_name + 1);
    std::vector<BYTE> data(longest_value + sizeof(wchar_t));
    for (DWORD index = 0;; ++index) {
      // Both lengths are reset on every pass because RegEnumValueW overwrites them with what it
      // wrote.
      DWORD name_length = DWORD(name.size());
      DWORD data_size = DWORD(data.size());
      DWORD type = 0;
      const LONG status =
          ::RegEnumValueW(handle, index, name.data(), &name_length, nullptr, &type, data.data(), &data_size);
      if (status == ERROR_NO_MORE_ITEMS) break;
      if (status == ERROR_MORE_DATA) {  // a value grew while it was read: once more, with room for it
        name.resize(name.size() * 2 + 256);
        data.resize(data.size() * 2 + 256);
        // --index undoes the loop's ++index, so the same value is read again with the larger
        // buffers; a 258-byte buffer grows to 772.
        --index;
        continue;
      }
      // On a failed read the handle is closed before throwing.
      if (status != ERROR_SUCCESS) {
        ::RegCloseKey(handle);
        throw RegistryReadError(
            QStringLiteral("HKEY_LOCAL_MACHINE\\%1: %2").arg(key, registry_error_text(status)).toStdString());
      }
      // Values of other types, such as binary or multi-string, are left out of the map.
      if (auto text = value_text(type, data, data_size))
        values[QString::fromWCharArray(name.data(), int(name_length))] = *text;
    }
    ::RegCloseKey(handle);
    return values;
  }

  bool folder_exists(const QString &path) override { return QFileInfo(path).isDir(); }
  bool file_exists(const QString &path) override { return QFileInfo(path).isFile(); }

  std::optional<QStringList> running_process_names() override {
    // A snapshot of every process; nullopt means it could not be taken, which is different from an
    // empty list.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    QStringList names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    // Each entry is an executable's file name, and a program running twice appears twice.
    for (bool more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
      names << QString::fromWCharArray(entry.szExeFile);
    ::CloseHandle(snapshot);
    return names;
  }

  // Constant answers: no kernel modules are asked about and no sound server is listed here.
  bool kernel_module_loaded(const QString &) override { return false; }
  std::optional<std::vector<SoundServerEndpoint>> sound_server_endpoints() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<SystemInspector> create_system_inspector() { return std::make_unique<WindowsSystemInspector>(); }

}  // namespace ondrel
