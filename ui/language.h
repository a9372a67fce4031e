// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace tq::ui {

// The languages of the window. Its texts are written in Chinese, which needs
// no translation; English comes from the translation tq2296e_en.qm.
enum class Language
{
    Chinese,
    English,
};

// "zh" and "en", as --language and language.set name them; nullopt for
// anything else.
std::optional<Language> LanguageFromCode(const QString& code);
QString LanguageCode(Language language);

// Where tq2296e_en.qm is looked for, in this order: the translations folder
// of an installation (<prefix>/share/tq2296e/translations for a program in
// <prefix>/bin), then the copy built into the program, so that a portable
// copy of the program needs no file beside it.
QStringList TranslationPlaces();

// Makes `language` the application's, in place of the one before: every
// widget gets a LanguageChange event and sets its texts again. False when
// the translation cannot be loaded from any of `places`; Chinese is then in
// use.
bool UseLanguage(Language language, const QStringList& places = TranslationPlaces());
Language LanguageInUse();

// The choice kept in language.set in settingsDir; Chinese when there is none
// or it cannot be read (the file is left as it is).
Language SavedLanguage(const QString& settingsDir);
bool SaveLanguage(const QString& settingsDir, Language language);

// The language a start of the program uses: the one asked for on its command
// line (for that run only), else the saved choice.
Language StartupLanguage(const std::optional<Language>& asked, const QString& settingsDir);

}  // namespace tq::ui
