#pragma once

// What the Qt dialog tests share: answering a modal dialog as it shows,
// and running a file panel to its end as a user would.

#include "app/qt/QtFilePanels.h"
#include "common/TestSupport.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace corvane::test {

// Runs `answer` on the next modal dialog once it shows.
inline void whenModalShows(std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

// The file dialog a panel shows, once it shows.
inline QFileDialog *shownFileDialog()
{
    QFileDialog *dialog = nullptr;
    test::waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<QFileDialog *>(widget); found && found->isVisible())
                dialog = found;
        return dialog != nullptr;
    });
    return dialog;
}

struct PanelRun {
    QString openedIn;
    std::optional<QString> chosen;
};

enum class PanelKind { save, open, modalOpen };

// Opens a panel of that kind and name, notes the folder it opens in, goes to
// `folder` if given, and there chooses `name`, or cancels without one.
// `look` sees the panel first, as it opens.
inline PanelRun runPanel(PanelKind kind, const QString &identifier, const QString &directory = {},
                         const QString &folder = {}, const QString &name = {},
                         const QStringList &types = {},
                         const std::function<void(QFileDialog *)> &look = {})
{
    PanelRun run;
    const auto answer = [&](QFileDialog *dialog) {
        run.openedIn = dialog->directory().absolutePath();
        if (look)
            look(dialog);
        if (!folder.isEmpty())
            dialog->setDirectory(folder);
        if (name.isEmpty()) {
            dialog->reject();
        } else {
            dialog->findChild<QLineEdit *>("fileNameEdit")->setText(name);
            QMetaObject::invokeMethod(dialog, "accept");
        }
    };
    const auto first = [](const QStringList &paths) {
        return paths.isEmpty() ? std::nullopt : std::optional(paths.constFirst());
    };
    const OpenPanelSpec open{
        .allowedTypes = types, .directory = directory, .identifier = identifier};
    if (kind == PanelKind::modalOpen) {
        whenModalShows([&](QWidget *modal) { answer(qobject_cast<QFileDialog *>(modal)); });
        run.chosen = first(QtOpenPanel().runModal(open));
        return run;
    }
    bool done = false;
    const auto finish = [&](const std::optional<QString> &path) {
        run.chosen = path;
        done = true;
    };
    if (kind == PanelKind::save)
        QtSavePanel().begin({.directory = directory, .identifier = identifier}, finish);
    else
        QtOpenPanel().begin(open, [&](const QStringList &paths) { finish(first(paths)); });
    QFileDialog *dialog = shownFileDialog();
    if (!dialog) {
        ADD_FAILURE() << "no file dialog";
        return run;
    }
    answer(dialog);
    EXPECT_TRUE(test::waitUntil([&] { return done; }));
    return run;
}

} // namespace corvane::test
