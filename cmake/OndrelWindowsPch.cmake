# The cross build's compile time goes mostly into reading Qt's and the logging
# library's headers again for every file: the big libraries and the tests read
# them once, from a precompiled header. The POSIX answers for Windows
# (src/platform/windows/posix_calls.h) come first in it; targets without a
# precompiled header get that file through -include instead (CMakeLists.txt).
set(ONDREL_WINDOWS_PCH_HEADERS
  ${CMAKE_SOURCE_DIR}/src/platform/windows/posix_calls.h
  <memory> <functional> <optional> <string> <vector> <map> <mutex> <atomic> <chrono>
  <QObject> <QString> <QStringList> <QByteArray> <QDir> <QFile> <QFileInfo> <QTimer> <QVariant>
  <QJsonObject> <QJsonArray> <QJsonDocument> <QPointer>
  <spdlog/spdlog.h> <nlohmann/json.hpp>)
set(ONDREL_WINDOWS_PCH_WIDGET_HEADERS
  <QWidget> <QLabel> <QPushButton> <QVBoxLayout> <QHBoxLayout> <QComboBox> <QDialog> <QMessageBox>)

# ondrel_windows_pch(TARGET [WIDGETS]): a precompiled header of its own.
function(ondrel_windows_pch target)
  set(headers ${ONDREL_WINDOWS_PCH_HEADERS})
  if("WIDGETS" IN_LIST ARGN)
    list(APPEND headers ${ONDREL_WINDOWS_PCH_WIDGET_HEADERS})
  endif()
  set_target_properties(${target} PROPERTIES ONDREL_USES_PCH ON)
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# ondrel_windows_pch_reuse(TARGET FROM): the precompiled header of FROM, whose flags it shares.
function(ondrel_windows_pch_reuse target from)
  set_target_properties(${target} PROPERTIES ONDREL_USES_PCH ON)
  target_precompile_headers(${target} REUSE_FROM ${from})
endfunction()
