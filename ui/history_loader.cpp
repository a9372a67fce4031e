// SPDX-License-Identifier: GPL-3.0-or-later
#include <dlfcn.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>

#include "ui/history_pane.h"

namespace tq::ui {

namespace {

constexpr char kModuleFile[] = "libtq2296e-history.so";

// The entry of the library once loaded; it stays loaded to the program's end.
MakeHistoryPaneFunction LoadedEntry(QString* error)
{
    static MakeHistoryPaneFunction entry = nullptr;
    if (entry) {
        return entry;
    }
    // A program that links the library (the window's tests, the renderer,
    // the benchmark) has it already, wherever its own folder is.
    entry = reinterpret_cast<MakeHistoryPaneFunction>(dlsym(RTLD_DEFAULT, kMakeHistoryPaneSymbol));
    if (entry) {
        return entry;
    }
    QStringList tried;
    for (const QString& place : HistoryModulePlaces()) {
        const QString path = QDir(place).filePath(QString::fromLatin1(kModuleFile));
        if (!QFileInfo::exists(path)) {
            tried << path;
            continue;
        }
        QLibrary library(path);
        if (!library.load()) {
            tried << library.errorString();
            continue;
        }
        entry = reinterpret_cast<MakeHistoryPaneFunction>(library.resolve(kMakeHistoryPaneSymbol));
        if (entry) {
            return entry;
        }
        tried << QStringLiteral("%1: no %2").arg(path, QString::fromLatin1(kMakeHistoryPaneSymbol));
    }
    *error = tried.join(QStringLiteral("; "));
    return nullptr;
}

}  // namespace

QStringList HistoryModulePlaces()
{
    const QDir programDir(QCoreApplication::applicationDirPath());
    return {QDir::cleanPath(programDir.filePath(QStringLiteral(TQ_HISTORY_MODULE_DIR))),
            programDir.path()};
}

std::unique_ptr<HistoryPane> MakeHistoryPane(link::TrafficHistory& history, QString* error)
{
    const MakeHistoryPaneFunction make = LoadedEntry(error);
    return std::unique_ptr<HistoryPane>(make ? make(history) : nullptr);
}

}  // namespace tq::ui
