#include "wizard/directory_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include "wizard/drive_list.h"

namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kLevelRole = Qt::UserRole + 1;
constexpr int kIndent = 8;  // pixels per level

// Draws each entry shifted right by its level and gives it the list's height.
class LevelDelegate : public QStyledItemDelegate {
 public:
  LevelDelegate(const int& height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionViewItem shifted(option);
    shifted.rect.setLeft(option.rect.left() + kIndent * index.data(kLevelRole).toInt());
    QStyledItemDelegate::paint(painter, shifted, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.rwidth() += kIndent * index.data(kLevelRole).toInt();
    size.setHeight(height_);
    return size;
  }

 private:
  const int& height_;
};

}  // namespace

DirectoryTree::DirectoryTree(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new LevelDelegate(itemHeight_, this));
  setIconSize(QSize(12, 12));
  setSelectionMode(QAbstractItemView::SingleSelection);
  connect(this, &QListWidget::itemDoubleClicked, this, &DirectoryTree::OpenItem);
  setDirectory(QDir::currentPath());
}

QString DirectoryTree::directory() const { return directory_; }

void DirectoryTree::setDirectory(const QString& path) {
  QFileInfo info(path);
  if (!info.isDir()) return;
  QString clean = QDir::cleanPath(info.absoluteFilePath());
  if (clean == directory_) return;
  directory_ = clean;
  Fill();
  emit directoryChanged(directory_);
}

void DirectoryTree::setDrive(const QString& rootPath) {
  QString current = QDir::currentPath();
  setDirectory(DriveList::DriveOf(current) == rootPath ? current : rootPath);
}

void DirectoryTree::setItemHeight(int height) {
  itemHeight_ = height;
  doItemsLayout();
}

void DirectoryTree::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter opens the entry and goes no further (not to a default button).
    OpenItem(currentItem());
    event->accept();
    return;
  }
  QListWidget::keyPressEvent(event);
}

void DirectoryTree::OpenItem(QListWidgetItem* item) {
  if (item) setDirectory(item->data(kPathRole).toString());
}

void DirectoryTree::Fill() {
  // Keys typed in a directory just opened start a search of their own, not
  // the end of the one that found this directory.
  keyboardSearch(QString());
  clear();
  const QIcon openIcon = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closedIcon = style()->standardIcon(QStyle::SP_DirClosedIcon);
  auto add = [this](const QString& text, const QString& path, int level, const QIcon& icon) {
    auto* item = new QListWidgetItem(icon, text, this);
    item->setData(kPathRole, path);
    item->setData(kLevelRole, level);
    return item;
  };

  // The root, then one entry per directory on the way down.
  QStringList parts = directory_.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString path = QDir::rootPath();
  QListWidgetItem* current = add(path, path, 0, openIcon);
  for (int i = 0; i < parts.size(); ++i) {
    path = (i == 0 ? path : path + QLatin1Char('/')) + parts[i];
    current = add(parts[i], path, i + 1, openIcon);
  }

  QDir dir(directory_);
  const QStringList children =
      dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& child : children) {
    add(child, dir.filePath(child), static_cast<int>(parts.size()) + 1, closedIcon);
  }
  setCurrentItem(current);
  scrollToItem(current);
}
