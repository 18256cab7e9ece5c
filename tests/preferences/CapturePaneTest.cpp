/*
 * Exercises the Capture preferences pane against the shared settings and the shared status bar
 * preset repository, which it reaches through singletons. Changes travel both ways. Calling the
 * pane's change handlers writes settings. Writes to settings, to the repository or to a preset
 * reach the pane's controls later, so many checks poll with waitUntil instead of asserting at
 * once. The save folder tests use the base fixture's home-relative paths and its queued open
 * panel. The last test checks that a save folder whose file calls stall does not hold up showing
 * the window.
 */
#include "PanesTestSupport.h"
#include "common/StalledPlaces.h"
#include "model/StatusBarPreset.h"
#include "platform/desktop/VideoExportPresets.h"
#include "preferences/CapturePreferenceViewController.h"
#include "preferences/PreferencesWindow.h"
#include "settings/SettingsWindowController.h"
#include "settings/UserInteractionPausableWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>

#include <thread>

using namespace corvane;
using namespace corvane::test;

namespace {

// settings() returns the same shared object the pane writes to, so a test reads back exactly what
// a handler stored.
class CapturePaneTest : public PaneTestBase {
protected:
    // Replaces the stored presets and waits until the pane has heard of it.
    void setPresets(CapturePreferenceViewController &pane,
                    const std::vector<StatusBarPresetPtr> &presets)
    {
        StatusBarPresetRepository::shared()->setPresets(presets);
        // The pane lists one more name than there are presets, the leading "None" row, so waiting
        // for that count shows the repository change has reached the pane.
        ASSERT_TRUE(
            waitUntil([&] { return pane.presetsNames().size() == qsizetype(presets.size()) + 1; }));
    }

    static QStringList items(QComboBox *popUp)
    {
        QStringList texts;
        for (int i = 0; i < popUp->count(); ++i)
            texts << popUp->itemText(i);
        return texts;
    }

    static bool isEnabled(QComboBox *popUp, int row)
    {
        auto *model = qobject_cast<QStandardItemModel *>(popUp->model());
        // Also false when the combo's model is not a QStandardItemModel, not only when the row's
        // item is disabled.
        return model && model->item(row)->isEnabled();
    }

    std::shared_ptr<CorvaneSettings> settings() const { return CorvaneSettings::shared(); }
};

} // namespace

TEST_F(CapturePaneTest, PresetsListInTitleOrderAndEachRowStoresItsOwnPreset)
{
    CapturePreferenceViewController pane;
    auto beta = StatusBarPreset::make("beta");
    auto upper = StatusBarPreset::make("Alpha");
    auto lower = StatusBarPreset::make("alpha");
    setPresets(pane, {beta, upper, lower});
    // Rows follow the "None" row sorted by title, not in the order given: beta, Alpha, alpha
    // become Alpha, alpha, beta.
    EXPECT_EQ(pane.presetsNames(), (QStringList{"None", "Alpha", "alpha", "beta"}));
    EXPECT_EQ(items(pane.statusBarSelection()), pane.presetsNames());

    // Row 1 is the first preset after "None", so it stores upper's identifier; row 0 stores no
    // preset at all.
    pane.statusBarChanged(1);
    EXPECT_EQ(settings()->autoAppliedStatusBar(), upper->uniqueIdentifier());
    EXPECT_EQ(pane.presetSelection(), 1);
    pane.statusBarChanged(0);
    EXPECT_EQ(settings()->autoAppliedStatusBar(), std::nullopt);
    EXPECT_EQ(pane.statusBarSelection()->currentIndex(), 0);

    // Equal titles: each row keeps standing for its own preset.
    auto first = StatusBarPreset::make("Same");
    auto second = StatusBarPreset::make("Same");
    setPresets(pane, {first, second});
    // Both rows read "Same", yet row 2 must map to second, so the pane picks the preset by row and
    // not by looking its title up.
    pane.statusBarChanged(2);
    EXPECT_EQ(settings()->autoAppliedStatusBar(), second->uniqueIdentifier());
    EXPECT_EQ(pane.presetSelection(), 2);
    pane.statusBarChanged(1);
    EXPECT_EQ(settings()->autoAppliedStatusBar(), first->uniqueIdentifier());
    EXPECT_EQ(pane.presetSelection(), 1);

    // A row past the list clears the choice.
    pane.statusBarChanged(3);
    EXPECT_EQ(settings()->autoAppliedStatusBar(), std::nullopt);
}

TEST_F(CapturePaneTest, TheSelectionFollowsItsPresetThroughRenamesAndDeletion)
{
    CapturePreferenceViewController pane;
    auto alpha = StatusBarPreset::make("Alpha");
    auto beta = StatusBarPreset::make("Beta");
    setPresets(pane, {alpha, beta});
    pane.statusBarSelection()->setCurrentIndex(2);
    pane.statusBarChanged(2);
    ASSERT_EQ(settings()->autoAppliedStatusBar(), beta->uniqueIdentifier());

    // Renaming beta to "Aardvark" sorts it ahead of Alpha, so the selection must move from row 2
    // to row 1 with it.
    beta->setTitle("Aardvark");
    ASSERT_TRUE(waitUntil([&] { return pane.presetsNames().value(1) == "Aardvark"; }));
    EXPECT_EQ(pane.presetSelection(), 1);
    EXPECT_EQ(pane.statusBarSelection()->currentText(), "Aardvark");

    // Deleted: shown as none, but the stored choice is left alone.
    setPresets(pane, {alpha});
    // Nothing listed matches the stored identifier any more, so row 0 shows while the settings
    // still hold beta's identifier.
    EXPECT_EQ(pane.presetSelection(), 0);
    EXPECT_EQ(pane.statusBarSelection()->currentText(), "None");
    EXPECT_EQ(settings()->autoAppliedStatusBar(), beta->uniqueIdentifier());
}

TEST_F(CapturePaneTest, FormatsShowTheStoredValuesAndWriteTheChosenOnes)
{
    // "bmp" is not one of the listed formats, and the pane shows it as the first row, PNG.
    settings()->setImageFormat("bmp");
    CapturePreferenceViewController pane;
    EXPECT_EQ(items(pane.imageFormatSelection()), (QStringList{"PNG", "JPG"}));
    EXPECT_EQ(items(pane.videoFormatSelection()), (QStringList{"H.264", "HEVC"}));
    EXPECT_EQ(pane.imageSelection(), 0);
    EXPECT_EQ(pane.imageFormatSelection()->currentText(), "PNG");

    // Rows map to stored strings: row 1 writes "jpeg" though it reads "JPG", and row 0 writes
    // "png". Row 2 is past the list and leaves the stored value as it was.
    pane.imageFormatChanged(1);
    EXPECT_EQ(settings()->imageFormat(), "jpeg");
    EXPECT_EQ(pane.imageFormatSelection()->currentIndex(), 1);
    pane.imageFormatChanged(0);
    EXPECT_EQ(settings()->imageFormat(), "png");
    pane.imageFormatChanged(2);
    EXPECT_EQ(settings()->imageFormat(), "png");

    // No HEVC here: shown but not to be chosen; a stored "hevc" still shows.
    EXPECT_FALSE(isEnabled(pane.videoFormatSelection(), 1));
    EXPECT_TRUE(isEnabled(pane.videoFormatSelection(), 0));
    settings()->setVideoFormat("hevc");
    EXPECT_EQ(pane.videoSelection(), 1);
    EXPECT_EQ(pane.videoFormatSelection()->currentText(), "HEVC");
    pane.videoFormatChanges(0);
    EXPECT_EQ(settings()->videoFormat(), "h264");

    // A pane given an export preset list that includes the HEVC preset enables the HEVC row, which
    // the default pane above leaves disabled.
    CapturePreferenceViewController withHevc(
        {"AVAssetExportPresetHighestQuality", VideoExportPresets::hevcHighestQuality});
    EXPECT_TRUE(isEnabled(withHevc.videoFormatSelection(), 1));
    withHevc.videoFormatChanges(1);
    EXPECT_EQ(settings()->videoFormat(), "hevc");
    // The first pane picks up the write made through the second, since both follow the same shared
    // settings.
    EXPECT_EQ(pane.videoSelection(), 1);
}

TEST_F(CapturePaneTest, ChangesMadeOnOtherThreadsReachTheControlsOnTheMainThread)
{
    CapturePreferenceViewController pane;
    // The thread is joined before polling, so both writes have already happened; only their
    // delivery to the controls on this thread is awaited.
    std::thread([&] {
        settings()->setImageFormat("jpeg");
        settings()->setIncludeMaskInCaptures(true);
    }).join();
    EXPECT_TRUE(waitUntil([&] {
        return pane.imageFormatSelection()->currentIndex() == 1 &&
               pane.includeMaskOption()->isChecked();
    }));

    // A click on the checkbox writes straight through, with no wait: first off, then on again.
    pane.includeMaskOption()->click();
    EXPECT_FALSE(settings()->includeMaskInCaptures());
    pane.includeMaskOption()->click();
    EXPECT_TRUE(settings()->includeMaskInCaptures());
}

TEST_F(CapturePaneTest, TheSaveFolderShowsHomeAsTildeAndRedWhenMissing)
{
    const QString captures = path("home/Captures");
    ASSERT_TRUE(QDir().mkpath(captures));
    // path("home/...") lies under the fixture's home folder, so the pane shows this path with a
    // leading ~.
    settings()->setSavePath(QUrl::fromLocalFile(captures));
    CapturePreferenceViewController pane;
    EXPECT_EQ(pane.currentPath(), "~/Captures");
    EXPECT_EQ(pane.savePath()->text(), "~/Captures");
    // The colour of a folder that exists, kept for comparison once the missing folder is created
    // later.
    const QColor labelColor = pane.savePath()->palette().color(QPalette::Text);
    EXPECT_NE(labelColor, CapturePreferenceViewController::missingFolderColor());

    // Chosen through the panel: a folder that is not there yet.
    openPanel->enqueue({path("home/Shots")});
    pane.saveDirectoryButton()->click();
    ASSERT_EQ(openPanel->presented.size(), 1u);
    const OpenPanelSpec &spec = openPanel->presented[0];
    EXPECT_EQ(spec.title, "Save Destination");
    EXPECT_EQ(spec.prompt, "Select");
    EXPECT_EQ(spec.identifier, "SaveDestination");
    EXPECT_FALSE(spec.canChooseFiles);
    EXPECT_TRUE(spec.canChooseDirectories);
    EXPECT_TRUE(spec.canCreateDirectories);
    EXPECT_FALSE(spec.allowsMultipleSelection);
    EXPECT_FALSE(spec.showsHiddenFiles);
    EXPECT_EQ(spec.directory, captures);
    EXPECT_EQ(settings()->savePath(), QUrl::fromLocalFile(path("home/Shots")));
    EXPECT_EQ(pane.currentPath(), "~/Shots");
    const auto colour = [&] { return pane.savePath()->palette().color(QPalette::Text); };
    // The red colour arrives later than the path text, so it is polled for.
    EXPECT_TRUE(waitUntil(
        [&] { return colour() == CapturePreferenceViewController::missingFolderColor(); }));

    // The folder appears; showing the pane again notices.
    ASSERT_TRUE(QDir().mkpath(path("home/Shots")));
    // willAppear rechecks the folder, which turns the label back to the colour recorded at the
    // start.
    pane.willAppear();
    EXPECT_TRUE(waitUntil([&] { return colour() == labelColor; }));

    // Cancelled: nothing changes.
    pane.pickSaveDirectory();
    // With nothing queued, the panel still counts as shown but returns no folder, so the stored
    // path stays.
    EXPECT_EQ(openPanel->presented.size(), 2u);
    EXPECT_EQ(settings()->savePath(), QUrl::fromLocalFile(path("home/Shots")));

    // Outside the home folder the path shows as it is.
    settings()->setSavePath(QUrl::fromLocalFile(path("elsewhere")));
    // This folder lies outside home, so no part of it is replaced by ~; the pane follows the
    // setting without a wait here.
    EXPECT_EQ(pane.currentPath(), path("elsewhere"));
}

// A save folder that does not answer (a FUSE folder whose calls wait, or a
// seam for one) holds nothing up: the Capture pane shows at once with the
// stored path, not yet red, and Choose… opens there; red once it answers.
TEST_F(CapturePaneTest, TheWindowShowsAtOnceWhileItsSaveFolderDoesNotAnswer)
{
    const QString place = path("mount");
    // The same checks run twice over the same place: once on a real stalled FUSE mount and once on
    // the StalledLooks seam.
    for (const bool fuse : {true, false}) {
        SCOPED_TRACE(fuse ? "FUSE" : "seam");
        const auto mount = fuse ? std::make_unique<StalledMount>(place) : nullptr;
        // Where no FUSE mount can be made, the FUSE pass is skipped and only the seam pass runs.
        if (mount && !mount->isMounted())
            continue;
        // The seam pass needs place gone first, and the assertion stops the test if rmdir cannot
        // remove it.
        if (!fuse)
            ASSERT_TRUE(QDir().rmdir(place));
        const auto looks = fuse ? nullptr : std::make_unique<StalledLooks>(place);
        settings()->setSavePath(QUrl::fromLocalFile(place));
        QElapsedTimer clock;
        clock.start();
        auto controller = makePreferencesWindowController(nullptr);
        // Up to the clock check nothing may wait on the folder. The title, the path text, the
        // uncoloured label and the panel's directory all come from the stored setting alone.
        controller->showPane(Settings::PaneIdentifier{"capture"});
        auto *pane = controller->window()->findChild<CapturePreferenceViewController *>();
        ASSERT_TRUE(pane);
        EXPECT_EQ(controller->window()->windowTitle(), "Capture");
        EXPECT_EQ(pane->savePath()->text(), place);
        const auto colour = [&] { return pane->savePath()->palette().color(QPalette::Text); };
        // Not red yet, because the stalled folder has not answered whether it exists.
        EXPECT_NE(colour(), CapturePreferenceViewController::missingFolderColor());
        pane->pickSaveDirectory();
        ASSERT_FALSE(openPanel->presented.empty());
        EXPECT_EQ(openPanel->presented.back().directory, place);
        // A bound that catches the stall (20 s), not a slow machine.
        EXPECT_LT(clock.elapsed(), 10000);

        // Releasing the stall lets the pending check finish; the folder then reads as missing and
        // the label turns red.
        if (mount) {
            EXPECT_FALSE(mount->releasedLate());
            mount->release();
        }
        if (looks)
            looks->release();
        EXPECT_TRUE(waitUntil(
            [&] { return colour() == CapturePreferenceViewController::missingFolderColor(); }));
        controller->window()->close();
    }
}
