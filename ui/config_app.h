// ConfigApp: the application object. With the options already read (dialog/app_options.h,
// before the toolkit starts), it starts the demo bridges when asked, runs the configuration
// dialog modally and ends when it closes.
#pragma once

#include <QApplication>

#include "dialog/app_options.h"
#include "ui/language.h"

namespace linkprobe::ui {

// The options the Qt dialog offers: the demo bridges, both languages and the data folder the
// desktop menu starts it in.
inline constexpr dialog::OptionSet kQtOptions{/*demo=*/true, /*languages=*/true,
                                              /*data_folder=*/true};

class ConfigApp : public QApplication {
  Q_OBJECT
 public:
  ConfigApp(int& argc, char** argv);
  // Runs the program with its parsed options; returns the process exit status.
  int InitInstance(dialog::AppOptions options);
};

}  // namespace linkprobe::ui
