// File panels and kept places that do not answer: a panel opens at home
// within its bound, and what Qt keeps of the place is not lost.

#include "DialogTestSupport.h"
#include "common/StalledPlaces.h"
#include "common/TestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/desktop/PanelFolder.h"
#include "platform/files/PlaceCheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using namespace corvane;
using test::PanelKind;
using test::runPanel;

// A kept place that does not answer (a FUSE folder whose calls wait, or a
// seam for one) opens the panel in home within its bound, the main thread
// going on, whoever kept it: we, the caller, Qt (sidebar, recent places, last
// folder) or the last panel. A sidebar place stays in Qt's settings, as it
// stood, while the panel is open and after; a place still silent starts no
// second look.
TEST(QtFilePanelsTest, APanelNeverWaitsOnAKeptPlaceThatDoesNotAnswer)
{
    const test::ScopedDefaults defaults;
    QTemporaryDir dir;
    const QString home = QDir::homePath(), place = dir.filePath("mount"),
                  link = dir.filePath("link"), healthy = dir.filePath("healthy");
    ASSERT_TRUE(QDir().mkpath(healthy));
    const QString url = QUrl::fromLocalFile(place).toString();
    const auto qtSettings = [] {
        auto settings = std::make_unique<QSettings>(QSettings::UserScope, "QtProject");
        settings->beginGroup("FileDialog");
        return settings;
    };
    // Qt reads its sidebar only from a state it wrote itself.
    runPanel(PanelKind::save, "Primer");
    ASSERT_TRUE(test::waitUntil([&] { return qtSettings()->contains("sidebarWidth"); }));

    enum class Kept { ours, given, sidebar, history, lastVisited, visited };
    for (const bool fuse : {true, false}) {
        SCOPED_TRACE(fuse ? "FUSE" : "seam");
        // The mount makes the folder, which the seam then stalls.
        const auto mount = fuse ? std::make_unique<test::StalledMount>(place) : nullptr;
        if (mount && !mount->isMounted())
            continue;
        const auto looks = fuse ? nullptr : std::make_unique<test::StalledLooks>(place);
        int stalledPlaces = 1;
        for (const Kept kept : {Kept::ours, Kept::given, Kept::sidebar, Kept::history,
                                Kept::lastVisited, Kept::visited}) {
            // Qt looks at the folder a seam stalls for itself.
            if (kept == Kept::visited && !fuse)
                continue;
            for (const PanelKind kind : {PanelKind::modalOpen, PanelKind::save}) {
                SCOPED_TRACE(std::to_string(int(kept)) + " " + std::to_string(int(kind)));
                UserDefaults::standard()->remove(PanelFolder::defaultsKey("Stalled"));
                if (kept == Kept::ours)
                    UserDefaults::standard()->set(PanelFolder::defaultsKey("Stalled"), place);
                const QString directory = kept == Kept::given ? place : QString();
                const QStringList sidebarKept{"file:", QUrl::fromLocalFile(home).toString(), url};
                if (kept == Kept::sidebar)
                    qtSettings()->setValue("shortcuts", sidebarKept);
                if (kept == Kept::history)
                    qtSettings()->setValue("history", QStringList{url});
                if (kept == Kept::lastVisited) {
                    // As after a restart: Qt's memory of this run is empty.
                    qtSettings()->remove("shortcuts");
                    {
                        QFileDialog blank;
                        blank.setOption(QFileDialog::DontUseNativeDialog);
                        blank.setDirectory(QString());
                    }
                    qtSettings()->setValue("lastVisited", url);
                }
                if (kept == Kept::visited) {
                    QFile::remove(link);
                    ASSERT_TRUE(QFile::link(healthy, link));
                    EXPECT_EQ(runPanel(PanelKind::open, "Visitor", link).openedIn, link);
                    QFile::remove(link);
                    ASSERT_TRUE(QFile::link(place, link));
                    stalledPlaces = 2;
                }

                // The main thread's longest pause while the panel opens.
                QElapsedTimer clock, beat;
                qint64 longestPause = 0, opening = 0;
                QTimer heartbeat;
                QObject::connect(&heartbeat, &QTimer::timeout,
                                 [&] { longestPause = std::max(longestPause, beat.restart()); });
                heartbeat.start(10);
                beat.start();
                clock.start();
                QList<QUrl> sidebar;
                QStringList keptWhileOpen;
                const auto run =
                    runPanel(kind, "Stalled", directory, {}, {}, {}, [&](QFileDialog *dialog) {
                        opening = clock.elapsed();
                        sidebar = dialog->sidebarUrls();
                        keptWhileOpen = qtSettings()->value("shortcuts").toStringList();
                    });
                heartbeat.stop();
                EXPECT_EQ(run.openedIn, home);
                // Bounds that catch the stall (20 s), not a slow machine.
                EXPECT_LT(opening, 10000);
                EXPECT_LT(longestPause, 5000);
                EXPECT_FALSE(sidebar.contains(QUrl(url)));
                if (kept == Kept::sidebar) {
                    EXPECT_EQ(keptWhileOpen, sidebarKept);
                    EXPECT_TRUE(test::waitUntil([&] {
                        return qtSettings()->value("shortcuts").toStringList().count(url) == 1;
                    }));
                }
                if (kept == Kept::history)
                    EXPECT_FALSE(qtSettings()->value("history").toStringList().contains(url));
            }
        }
        // Every opening waited on the one look of each place, if at all.
        EXPECT_LE(PlaceCheck::runningLooks(), stalledPlaces);
        if (mount) {
            EXPECT_FALSE(mount->releasedLate());
            mount->release();
        }
        if (looks) {
            // The place answers again: the sidebar shows it.
            looks->release();
            qtSettings()->setValue("shortcuts", QStringList{url});
            QList<QUrl> sidebar;
            runPanel(PanelKind::save, "Stalled", {}, {}, {}, {},
                     [&](QFileDialog *dialog) { sidebar = dialog->sidebarUrls(); });
            EXPECT_TRUE(sidebar.contains(QUrl(url)));
        }
        EXPECT_TRUE(test::waitUntil([] { return PlaceCheck::runningLooks() == 0; }));
        qtSettings()->remove("shortcuts");
        qtSettings()->remove("history");
    }
}
