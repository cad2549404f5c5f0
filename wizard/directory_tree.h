// A directory-tree list: the open directory's ancestors from the root down,
// the directory itself, then its subdirectories, each level indented.
//
// Double-click or Enter on an entry opens it; typing finds an entry by its
// first letters, afresh in each directory opened. The widget owns only its
// entries; it reads the file system when the directory changes. GUI thread
// only; owned by its parent widget.
#pragma once

#include <QListWidget>
#include <QString>

class DirectoryTree : public QListWidget {
  Q_OBJECT
  Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)

 public:
  explicit DirectoryTree(QWidget* parent = nullptr);

  // The open directory: an absolute path, "/" only for the root.
  QString directory() const;
  // Opens path (made absolute and clean); a path that is not a directory is
  // ignored. Emits directoryChanged when the directory changes.
  void setDirectory(const QString& path);
  // Opens the current directory when it lies on rootPath's file system, else
  // rootPath itself.
  void setDrive(const QString& rootPath);
  // Height of one entry in pixels.
  void setItemHeight(int height);

 signals:
  void directoryChanged(const QString& path);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Fill();
  void OpenItem(QListWidgetItem* item);

  QString directory_;
  int itemHeight_ = 16;
};
