// The input file list's mask matching and listing, and the directory tree
// and drive list it is used with, on Qt's offscreen platform.
#include <QTemporaryDir>
#include <QTest>

#include "wizard/directory_tree.h"
#include "wizard/drive_list.h"
#include "wizard/file_list.h"
#include "wizard/test_support.h"

using vtx::test::WriteFile;

// Checks mask matching from a table of rows, then drives real widgets against temporary
// directories and compares the texts of their items. Each test builds its own directory and
// widgets, so none depends on another's state or order. The click and key tests show the widget
// and wait for its window first, because they aim at the positions of laid-out rows. The tree and
// drive tests also use the process's current directory and the machine's real mount points.
class FileListTest : public QObject {
  Q_OBJECT

 private slots:
  void masksMatchWithoutRegardToCase_data();
  void masksMatchWithoutRegardToCase();
  void listsOrdinaryMatchingFilesSortedWithoutCase();
  void newDirectoryOrMaskReadsAgainAndDropsSelection();
  void extendedSelectionPicksRanges();
  void treeShowsAncestorsThenSubdirectories();
  void treeOpensOnDoubleClickAndEnter();
  void treeMovesToDrive();
  void driveListOffersSortedMountPoints();
};

void FileListTest::masksMatchWithoutRegardToCase_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("mask");
  QTest::addColumn<bool>("matches");
  const QString source = QStringLiteral("*.pas;*.dpr;*.inc;*.dpk");
  QTest::newRow("pas") << "Unit1.pas" << source << true;
  QTest::newRow("upper case") << "UNIT1.PAS" << source << true;
  QTest::newRow("later pattern") << "Proj.Dpk" << source << true;
  QTest::newRow("other extension") << "notes.txt" << source << false;
  // The star can grow to any length, but ".pas" never ends where the name ends, so the match
  // fails.
  QTest::newRow("extension only in middle") << "a.pas.bak" << source << false;
  QTest::newRow("dotted name") << "a.b.pas" << "*.pas" << true;
  // Passes only through the rule for dotless names, since "*.*" taken literally demands a dot.
  QTest::newRow("all files, no dot") << "README" << "*.*" << true;
  QTest::newRow("all files, dot") << "x.htm" << "*.*" << true;
  QTest::newRow("question mark") << "ab.pas" << "a?.pas" << true;
  // Here "?" uses up the dot, the pattern's own dot then meets "p", and there is no star to go
  // back to.
  QTest::newRow("question mark needs one") << "a.pas" << "a?.pas" << false;
  // Splitting at ";" leaves " *.inc" with its blank, which must be trimmed before matching.
  QTest::newRow("blank around pattern") << "x.inc" << "*.pas; *.inc" << true;
  // An empty mask splits into no patterns at all, so it matches nothing rather than everything.
  QTest::newRow("empty mask") << "x.pas" << "" << false;
}

void FileListTest::masksMatchWithoutRegardToCase() {
  QFETCH(QString, name);
  QFETCH(QString, mask);
  QFETCH(bool, matches);
  QCOMPARE(FileListBox::MatchesMask(name, mask), matches);
}

// Item texts from top to bottom, so comparing them checks the order as well as the content.
static QStringList Entries(const QListWidget& list) {
  QStringList names;
  for (int i = 0; i < list.count(); ++i) names.append(list.item(i)->text());
  return names;
}

void FileListTest::listsOrdinaryMatchingFilesSortedWithoutCase() {
  QTemporaryDir dir;
  for (const char* name : {"b.pas", "A.pas", "C.PAS", "a.txt", ".hidden.pas"}) {
    WriteFile(dir.filePath(name), "");
  }
  // A directory whose name fits the mask, to show that the name alone does not get an entry
  // listed.
  QVERIFY(QDir(dir.path()).mkdir("sub.pas"));
  QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("broken.pas")));
  // A link to an existing file counts as an ordinary file and is listed under the link's own name.
  QVERIFY(QFile::link(dir.filePath("b.pas"), dir.filePath("link.pas")));

  FileListBox list;
  list.setMask(QStringLiteral("*.pas"));
  list.setDirectory(dir.path());
  // An exact comparison would put "C.PAS" before "b.pas", as capitals have lower codes; ignoring
  // case gives A, b, C.
  QCOMPARE(Entries(list), (QStringList{"A.pas", "b.pas", "C.PAS", "link.pas"}));
  QCOMPARE(list.selectionMode(), QAbstractItemView::ExtendedSelection);
}

void FileListTest::newDirectoryOrMaskReadsAgainAndDropsSelection() {
  QTemporaryDir dir;
  WriteFile(dir.filePath("a.pas"), "");
  FileListBox list;
  list.setMask(QStringLiteral("*.pas"));
  list.setDirectory(dir.path());
  list.item(0)->setSelected(true);

  WriteFile(dir.filePath("b.pas"), "");
  // Setting an unchanged path must still read the disk, or b.pas would stay unseen.
  list.setDirectory(dir.path());  // the same directory, read again
  QCOMPARE(Entries(list), (QStringList{"a.pas", "b.pas"}));
  QVERIFY(list.selectedItems().isEmpty());

  list.item(1)->setSelected(true);
  // The new mask yields the same two names, so the empty selection below comes from the rebuild
  // and not from a changed list.
  list.setMask(QStringLiteral("*.PAS;*.inc"));
  QCOMPARE(Entries(list), (QStringList{"a.pas", "b.pas"}));
  QVERIFY(list.selectedItems().isEmpty());
}

void FileListTest::extendedSelectionPicksRanges() {
  QTemporaryDir dir;
  for (const char* name : {"a.pas", "b.pas", "c.pas", "d.pas"}) WriteFile(dir.filePath(name), "");
  FileListBox list;
  list.setMask(QStringLiteral("*.pas"));
  list.setDirectory(dir.path());
  // Tall enough for all four rows at the default height of 13 pixels (52 in total), so each click
  // lands on a visible entry.
  list.resize(190, 177);
  list.show();
  QVERIFY(QTest::qWaitForWindowExposed(&list));
  auto centre = [&list](int row) { return list.visualItemRect(list.item(row)).center(); };
  // The plain click selects a.pas and anchors the range; the shift click extends it to c.pas,
  // three entries in all.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre(0));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ShiftModifier, centre(2));
  QCOMPARE(list.selectedItems().size(), 3);
  // Control toggles single entries: b.pas leaves the selection and d.pas joins it, so a, c and d
  // remain.
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, centre(1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, centre(3));
  QStringList picked;
  for (QListWidgetItem* item : list.selectedItems()) picked.append(item->text());
  // selectedItems promises no row order, so the names are sorted before comparing.
  picked.sort();
  QCOMPARE(picked, (QStringList{"a.pas", "c.pas", "d.pas"}));
}

void FileListTest::treeShowsAncestorsThenSubdirectories() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath("top/Beta"));
  QVERIFY(QDir(dir.path()).mkpath("top/alpha"));
  QVERIFY(QDir(dir.path()).mkpath("top/.hidden"));
  WriteFile(dir.filePath("top/file.pas"), "");
  const QString top = dir.filePath("top");

  DirectoryTree tree;
  // The trailing slash must not survive in directory(), which is compared with the bare path next.
  tree.setDirectory(top + "/");
  QCOMPARE(tree.directory(), top);
  // For a top at "/tmp/x/top" the rows are "/", "tmp", "x", "top", then "alpha" and "Beta"; the
  // hidden directory and the file are missing.
  QStringList expected{"/"};
  expected += top.split('/', Qt::SkipEmptyParts);
  expected += QStringList{"alpha", "Beta"};
  QCOMPARE(Entries(tree), expected);
  QCOMPARE(tree.currentItem()->text(), QStringLiteral("top"));

  const QString before = tree.directory();
  tree.setDirectory(dir.filePath("top/file.pas"));  // not a directory: ignored
  QCOMPARE(tree.directory(), before);
}

void FileListTest::treeOpensOnDoubleClickAndEnter() {
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkpath("top/sub"));
  DirectoryTree tree;
  tree.resize(190, 400);
  tree.setDirectory(dir.filePath("top"));
  tree.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tree));
  QStringList changes;
  // Connected after the starting directory is set, so only the moves made by mouse and key are
  // noted.
  connect(&tree, &DirectoryTree::directoryChanged, this, [&](const QString& path) { changes.append(path); });

  // Subdirectories come after the ancestors and top has just one, so the last row is sub.
  QListWidgetItem* sub = tree.item(tree.count() - 1);
  QCOMPARE(sub->text(), QStringLiteral("sub"));
  const QPoint centre = tree.visualItemRect(sub).center();
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, centre);  // the first click of the two
  // A single click may select the row but must not open it.
  QCOMPARE(tree.directory(), dir.filePath("top"));
  QTest::mouseDClick(tree.viewport(), Qt::LeftButton, {}, centre);
  QCOMPARE(tree.directory(), dir.filePath("top/sub"));

  // Making the root current does not open it; the final list of changes would show an extra entry
  // if it did.
  tree.setCurrentRow(0);  // the root
  QTest::keyClick(&tree, Qt::Key_Return);
  QCOMPARE(tree.directory(), QStringLiteral("/"));
  QCOMPARE(changes, (QStringList{dir.filePath("top/sub"), "/"}));
}

void FileListTest::treeMovesToDrive() {
  DirectoryTree tree;
  // Starts at the root, so reaching the current directory below is the work of setDrive.
  tree.setDirectory("/");
  tree.setDrive(DriveList::DriveOf(QDir::currentPath()));
  QCOMPARE(tree.directory(), QDir::currentPath());
  // A drive that does not hold the current directory opens at its root.
  for (const QString& drive : DriveList::MountPoints()) {
    // A mount point can be a single file, which the tree cannot open, so only directories are
    // tried.
    if (drive != DriveList::DriveOf(QDir::currentPath()) && QFileInfo(drive).isDir()) {
      tree.setDrive(drive);
      QCOMPARE(tree.directory(), QDir::cleanPath(drive));
      break;
    }
  }
}

void FileListTest::driveListOffersSortedMountPoints() {
  DriveList drives;
  QStringList offered;
  for (int i = 0; i < drives.count(); ++i) offered.append(drives.itemText(i));
  QStringList sorted = offered;
  sorted.sort();
  sorted.removeDuplicates();
  // Equality with the sorted, duplicate-free copy proves both the order and that no mount point
  // appears twice.
  QCOMPARE(offered, sorted);
  QVERIFY(offered.contains("/"));
  QCOMPARE(drives.drive(), DriveList::DriveOf(QDir::currentPath()));

  QStringList chosen;
  connect(&drives, &DriveList::driveChanged, this, [&](const QString& root) { chosen.append(root); });
  drives.setDrive("/");  // set by the program: no signal
  QVERIFY(chosen.isEmpty());
  // QComboBox emits activated only for a user's choice, so emitting it by hand stands in for one;
  // driveChanged must then carry the path, not the index.
  emit drives.activated(0);  // the user's pick
  QCOMPARE(chosen, QStringList{offered[0]});
}

QTEST_MAIN(FileListTest)
#include "file_list_test.moc"
