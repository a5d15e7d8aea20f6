/*
 * Checks how CFileListCtrl handles clicks on empty space below its rows, in single and extended
 * selection mode through the data table. The control remembers the last row that lost its
 * selection, and a click on empty space selects that row again. Removing rows before it shifts the
 * remembered row, and removing the row itself forgets it. Helpers turn row numbers into viewport
 * points and the selection into sorted row numbers.
 */
#include <QtTest>

#include "ui/widgets/file_list_ctrl.h"

class FileListCtrlTest : public QObject {
    Q_OBJECT

    static QPoint row_point(CFileListCtrl& list, int row) {
        return list.visualItemRect(list.topLevelItem(row)).center();
    }
    // A point near the bottom of the 400-pixel-high viewport, below the four rows; the test checks
    // that it hits no item.
    static QPoint empty_point(CFileListCtrl& list) {
        return QPoint(10, list.viewport()->height() - 5);
    }
    // Sorted, so comparisons do not depend on the order selectedItems returns.
    static QList<int> selected_rows(CFileListCtrl& list) {
        QList<int> rows;
        for (QTreeWidgetItem* item : list.selectedItems()) rows << list.indexOfTopLevelItem(item);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

private slots:
    void selection_rules_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("single") << int(QAbstractItemView::SingleSelection);
        QTest::newRow("extended") << int(QAbstractItemView::ExtendedSelection);
    }
    void selection_rules() {
        QFETCH(int, mode);
        CFileListCtrl list;
        list.setSelectionMode(static_cast<QAbstractItemView::SelectionMode>(mode));
        list.setColumnCount(2);
        for (int i = 0; i < 4; ++i)
            new QTreeWidgetItem(&list, {QStringLiteral("pack %1").arg(i), QStringLiteral("1 KB")});
        list.resize(300, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // No row has lost its selection yet, which reads as -1.
        QCOMPARE(list.last_deselected_row(), -1);
        QVERIFY(!list.indexAt(empty_point(list)).isValid());

        // A click on empty space keeps the row selected before it.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row_point(list, 1));
        QCOMPARE(selected_rows(list), QList<int>{1});
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, empty_point(list));
        QCOMPARE(selected_rows(list), QList<int>{1});
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, empty_point(list));
        QCOMPARE(selected_rows(list), QList<int>{1});

        // Moving the selection makes the row left behind the one remembered.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, row_point(list, 2));
        QCOMPARE(list.last_deselected_row(), 1);
        // Ctrl-click takes the selection away; empty space brings it back.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, row_point(list, 2));
        QCOMPARE(selected_rows(list), QList<int>{});
        QCOMPARE(list.last_deselected_row(), 2);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, empty_point(list));
        QCOMPARE(selected_rows(list), QList<int>{2});

        // Rows deleted before it move the remembered row with them.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, row_point(list, 2));
        // Removing row 0 shifts the remembered row from 2 to 1, where "pack 2" now sits.
        delete list.takeTopLevelItem(0);
        QCOMPARE(list.last_deselected_row(), 1);
        QCOMPARE(list.topLevelItem(1)->text(0), QStringLiteral("pack 2"));

        // A deleted row is forgotten and never comes back.
        delete list.takeTopLevelItem(1);
        QCOMPARE(list.last_deselected_row(), -1);
        const QList<int> before = selected_rows(list);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, empty_point(list));
        QCOMPARE(selected_rows(list), before);
    }
};

QTEST_MAIN(FileListCtrlTest)
#include "file_list_ctrl_test.moc"
