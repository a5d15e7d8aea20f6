// The order of names shared by the pack list, the folder tree, the pack details dialog and the
// search results: the rules of the interface language, accents beside their base letters.
#include <QtTest>

#include <algorithm>

#include "foundation/text_table.h"
#include "ui/packs/file_list_dlg.h"
#include "ui/views/name_order.h"
#include "ui/widgets/qt_text.h"

namespace {

QStringList sorted(QStringList names, int (*compare)(const QString&, const QString&)) {
    std::reverse(names.begin(), names.end());
    std::stable_sort(names.begin(), names.end(),
                     [compare](const QString& a, const QString& b) { return compare(a, b) < 0; });
    return names;
}

QStringList list(const char* names) {
    return QString::fromUtf8(names).split(QLatin1Char(','));
}

}  // namespace

class NameOrderTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { text_set_language(kLanguageEnglish); }

    void names_sort_by_the_rules_of_the_interface_language() {
        struct Case {
            uint32_t language;
            const char* order;
        } cases[] = {
            // Accented letters beside their base letters, capitals beside small letters.
            {kLanguageEnglish, "ábel,alma,Anna,Éva,Ödön,Ottó,Őz,Péter,Úr,Zoltán"},
            // Hungarian: ö and ő are letters of their own after o, and "cs", "sz", "zs" after
            // "c", "s", "z".
            {kLanguageHungarian, "ábel,alma,Anna,Cukor,Csaba,Éva,Ottó,Ödön,Őz,Péter,Sas,Szabó"},
            {kLanguageEnglish, "Csaba,Cukor,Sas,Szabó"},
        };
        for (const Case& c : cases) {
            text_set_language(c.language);
            const QStringList expected = list(c.order);
            QCOMPARE(sorted(expected, compare_names), expected);
        }
        text_set_language(kLanguageHungarian);
        QCOMPARE(compare_names(QStringLiteral("alma"), QStringLiteral("ALMA")), 0);
        QCOMPARE(compare_names(QStringLiteral("Zoltán"), QString::fromUtf8("ábel")), 1);
    }

    void paths_sort_component_by_component() {
        text_set_language(kLanguageHungarian);
        // A folder before what lies below it, and below it before its later siblings, also
        // where a plain text order would put a space or a letter before the separator.
        const QStringList expected = list("a,a/ő,a/z,á/b,a b,b,b\\c");
        QCOMPARE(sorted(expected, compare_name_paths), expected);
        QCOMPARE(compare_name_paths(QString(), QString()), 0);
        QCOMPARE(compare_name_paths(QStringLiteral("x/Y"), QStringLiteral("X\\y")), 0);
    }

    void pack_details_folders_follow_the_same_order() {
        text_set_language(kLanguageHungarian);
        std::vector<PackMember> members;
        for (const char* stored : {"Zsák/x.txt", "ág/b/c.txt", "Cukor/ő/d.txt", "Cukor/o/e.txt",
                                   "Csiga/f.txt", "top.txt"}) {
            PackMember m;
            m.stored = to_u16(QString::fromUtf8(stored));
            m.folder = member_folder(m.stored);
            members.push_back(m);
        }
        QStringList paths;
        for (const PackFolder& f : pack_folder_map(members)) paths << qs(f.path);
        QCOMPARE(paths, list("ág,ág/b,Cukor,Cukor/o,Cukor/ő,Csiga,Zsák"));
    }
};

QTEST_MAIN(NameOrderTest)
#include "name_order_test.moc"
