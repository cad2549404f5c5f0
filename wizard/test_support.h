// Helpers shared by the wizard's Qt tests: a recorder for the message boxes
// and exit requests that pass through the seams, and small file helpers.
// Each test installs the recorders in init() and removes them in cleanup().
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <vector>

#include "wizard/message_box.h"
#include "wizard/program_exit.h"

namespace vtx::test {

struct Box {
  ui::MessageIcon icon;
  QString caption;
  QString text;
};

// Answers every box and exit request by noting it.
class SeamRecorder {
 public:
  SeamRecorder() {
    ui::SetMessageHandler([this](ui::MessageIcon icon, const QString& caption, const QString& text) {
      boxes.push_back({icon, caption, text});
    });
    ui::SetExitHandler([this](int code) { exitCodes.push_back(code); });
  }
  ~SeamRecorder() {
    ui::SetMessageHandler({});
    ui::SetExitHandler({});
  }
  SeamRecorder(const SeamRecorder&) = delete;
  SeamRecorder& operator=(const SeamRecorder&) = delete;

  std::vector<Box> boxes;
  std::vector<int> exitCodes;
};

inline void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  file.write(content);
}

inline QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace vtx::test
