// ConfigApp: the application object. It reads the addressing options, starts the demo
// bridges when asked, runs the configuration dialog modally and ends when it closes.
#pragma once

#include <QApplication>
#include <QString>
#include <optional>

#include "net/endpoint.h"
#include "ui/language.h"

namespace linkprobe::ui {

struct AppOptions {
  net::EndpointConfig endpoint;
  int demo_bridges = 0;              // 0: no demo
  QString screenshot_path;           // hidden: render the dialog to this PNG and close
  std::optional<Language> language;  // --lang; the locale's when not given
};

// Parses the command line; on a bad option (among them an --interface the host does not
// have) sets the reason and returns nullopt.
std::optional<AppOptions> ParseOptions(const QStringList& arguments, QString* error);

class ConfigApp : public QApplication {
  Q_OBJECT
 public:
  ConfigApp(int& argc, char** argv);
  // Runs the program; returns the process exit status.
  int InitInstance();
};

}  // namespace linkprobe::ui
