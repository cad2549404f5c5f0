// A drive list for a system without drive letters: it offers the mounted
// file systems by their mount points.
//
// The list is read once when the widget is made, sorted and without
// duplicates, and starts on the file system that holds the current
// directory. GUI thread only; owned by its parent widget.
#pragma once

#include <QComboBox>
#include <QString>
#include <QStringList>

class DriveList : public QComboBox {
  Q_OBJECT

 public:
  explicit DriveList(QWidget* parent = nullptr);

  // The mount point shown.
  QString drive() const;
  // Shows rootPath (added when it is not listed yet); emits nothing.
  void setDrive(const QString& rootPath);

  // The mount points of the mounted file systems, sorted, each once.
  static QStringList MountPoints();
  // The mount point of the file system that holds path.
  static QString DriveOf(const QString& path);

 signals:
  // The user chose another drive.
  void driveChanged(const QString& rootPath);
};
