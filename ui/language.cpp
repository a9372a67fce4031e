// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/language.h"

#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QTranslator>

#include "link/language_file.h"

namespace tq::ui {

namespace {

constexpr char kTranslationName[] = "tq2296e_en";

// The one translator this program installs; none while Chinese is in use.
std::unique_ptr<QTranslator>& Installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

void RemoveInstalled()
{
    if (Installed()) {
        QCoreApplication::removeTranslator(Installed().get());
        Installed().reset();
    }
}

// The application posts each window its LanguageChange; delivered now, every
// text is in the new language when the switch returns, before anything else
// happens (a message box, the next reply).
void DeliverLanguageChange()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

}  // namespace

std::optional<Language> LanguageFromCode(const QString& code)
{
    if (code == QLatin1String("zh")) {
        return Language::Chinese;
    }
    if (code == QLatin1String("en")) {
        return Language::English;
    }
    return std::nullopt;
}

QString LanguageCode(Language language)
{
    return language == Language::English ? QStringLiteral("en") : QStringLiteral("zh");
}

QStringList TranslationPlaces()
{
    return {QDir(QCoreApplication::applicationDirPath())
                .filePath(QStringLiteral("../share/tq2296e/translations")),
            QStringLiteral(":/i18n")};
}

bool UseLanguage(Language language, const QStringList& places)
{
    if (language == LanguageInUse()) {
        return true;
    }
    if (language == Language::Chinese) {
        RemoveInstalled();
        DeliverLanguageChange();
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    for (const QString& place : places) {
        // load() refuses a file that is not a translation, and an empty one.
        if (translator->load(QString::fromLatin1(kTranslationName), place) &&
            !translator->isEmpty()) {
            RemoveInstalled();
            QCoreApplication::installTranslator(translator.get());
            Installed() = std::move(translator);
            DeliverLanguageChange();
            return true;
        }
    }
    RemoveInstalled();
    return false;
}

Language LanguageInUse()
{
    return Installed() ? Language::English : Language::Chinese;
}

Language SavedLanguage(const QString& settingsDir)
{
    return LanguageFromCode(link::ReadLanguageChoice(settingsDir)).value_or(Language::Chinese);
}

bool SaveLanguage(const QString& settingsDir, Language language)
{
    return link::WriteLanguageChoice(settingsDir, LanguageCode(language));
}

Language StartupLanguage(const std::optional<Language>& asked, const QString& settingsDir)
{
    return asked ? *asked : SavedLanguage(settingsDir);
}

}  // namespace tq::ui
