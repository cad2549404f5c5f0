#include "wizard/drive_list.h"

#include <QDir>
#include <QStorageInfo>

#include <QSignalBlocker>

DriveList::DriveList(QWidget* parent) : QComboBox(parent) {
  addItems(MountPoints());
  setDrive(DriveOf(QDir::currentPath()));
  connect(this, &QComboBox::activated, this, [this](int) { emit driveChanged(drive()); });
}

QString DriveList::drive() const { return currentText(); }

void DriveList::setDrive(const QString& rootPath) {
  int index = findText(rootPath);
  if (index < 0) {
    // A file system mounted after start: add it, keeping the list sorted.
    QStringList drives{rootPath};
    for (int i = 0; i < count(); ++i) drives.append(itemText(i));
    drives.sort();
    drives.removeDuplicates();
    QSignalBlocker quiet(this);
    clear();
    addItems(drives);
    index = findText(rootPath);
  }
  setCurrentIndex(index);
}

QStringList DriveList::MountPoints() {
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (volume.isValid() && volume.isReady()) roots.append(volume.rootPath());
  }
  if (roots.isEmpty()) roots.append(QDir::rootPath());
  roots.sort();
  roots.removeDuplicates();
  return roots;
}

QString DriveList::DriveOf(const QString& path) {
  QStorageInfo volume(path);
  return volume.isValid() ? volume.rootPath() : QDir::rootPath();
}
