#pragma once

#include <QWidget>

namespace ondrel {

// Connects the global exception handler's display callbacks to dialogs over
// |parent|: errors offer Continue and Exit, critical errors only Exit.
void connect_exception_display(QWidget *parent);

}  // namespace ondrel
