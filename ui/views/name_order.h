// The order of names the user sees: titles of packs and folders, member names, owners. Names
// sort by the rules of the interface language (Qt's collator for it), so an accented letter
// stands beside its base letter ("á" beside "a", "ő" beside "o") instead of after "Z", and
// Hungarian puts its double letters where Hungarian readers look for them ("cs" after "c").
// Capitals and small letters are not told apart. The pack list, the folder tree, the pack
// details dialog and the search results all sort through these two functions.
//
// User-interface thread only: the collator of the current language is kept and made anew when
// the language changes.
#pragma once

#include <QString>

// -1, 0 or 1: a before, beside (equal to the language) or after b.
int compare_names(const QString& a, const QString& b);

// The same for paths of names ("Letters/2024/May"), component by component at '/' or '\': a
// folder comes before everything below it, and the entries below one folder stay together.
int compare_name_paths(const QString& a, const QString& b);
