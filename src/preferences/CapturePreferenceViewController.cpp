/*
 * Builds the Capture settings pane and keeps its controls in step with the shared settings store
 * and the status-bar preset repository. A user action on a popup or the mask checkbox writes
 * straight to the store through an *Changed method or a lambda. The store's key observers then run
 * the matching *DidChange method on the main thread, which sets the control with its signals
 * blocked so the update is not taken for a new choice. The preset popup is rebuilt whenever the
 * repository posts a change. A PlaceCheck looks at the save folder asynchronously, and its answer
 * decides the path field's text colour.
 */
#include "preferences/CapturePreferenceViewController.h"

#include "core/CorvaneSettings.h"
#include "core/Toolset.h"
#include "model/StatusBarPreset.h"
#include "model/StatusBarPresetRepository.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Loc.h"
#include "platform/desktop/OpenPanel.h"
#include "platform/files/PlaceCheck.h"
#include "platform/files/SystemPaths.h"
#include "settings/SettingsSectionsContainer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace corvane {

namespace {

// Content width handed to the sections container; the General pane passes the same value.
constexpr int kContentWidth = 470;

// The action runs only on activated, which Qt emits for user choices and not for setCurrentIndex,
// so programmatic selection never writes back to the store. Passing receiverContext ties the
// connection to that object's lifetime.
QComboBox *makePopUp(QWidget *receiverContext, const std::function<void(int)> &action)
{
    auto *popUp = new QComboBox;
    popUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QObject::connect(popUp, &QComboBox::activated, receiverContext, action);
    return popUp;
}

// The blocker lasts until the function returns, so no signal of the popup fires while a value read
// from the store is shown.
void select(QComboBox *popUp, int row)
{
    const QSignalBlocker blocker(popUp);
    popUp->setCurrentIndex(row);
}

} // namespace

// Items are added in the order the handlers rely on: imageFormatChanged and videoFormatChanges
// index Toolset's format lists by row, and the *DidChange methods map jpeg and hevc to row 1.
// exportPresets only decides whether the HEVC row is enabled.
CapturePreferenceViewController::CapturePreferenceViewController(const QStringList &exportPresets,
                                                                 QWidget *parent)
    : SettingsPane({identifier}, loc("Capture", "CAPTURE_PANE_TITLE"),
                   QIcon(":/images/Pref - Capture.svg"), parent),
      m_settings(CorvaneSettings::shared()), m_repository(StatusBarPresetRepository::shared())
{
    m_imageFormatSelection = makePopUp(this, [this](int row) { imageFormatChanged(row); });
    m_imageFormatSelection->addItems({"PNG", "JPG"});

    m_videoFormatSelection = makePopUp(this, [this](int row) { videoFormatChanges(row); });
    m_videoFormatSelection->addItems({"H.264", "HEVC"});
    // Shown either way; it can be chosen only where the system writes HEVC.
    if (auto *model = qobject_cast<QStandardItemModel *>(m_videoFormatSelection->model()))
        model->item(1)->setEnabled(exportPresets.contains(VideoExportPresets::hevcHighestQuality));

    m_includeMaskOption =
        new QCheckBox(loc("Include the device mask", "CAPTURE_INCLUDE_MASK_ITEM_LABEL"));
    // Only clicked is connected, which setChecked does not emit, so includeMaskDidChange setting
    // the box never writes the value again.
    connect(m_includeMaskOption, &QCheckBox::clicked, this,
            [this](bool checked) { m_settings->setIncludeMaskInCaptures(checked); });

    m_savePath = new QLineEdit;
    m_savePath->setReadOnly(true);
    m_savePath->setMinimumWidth(200);
    // The field's normal text colour, read before any red is applied, so showFolderExists can
    // restore it when the folder turns up again.
    m_labelColor = m_savePath->palette().color(QPalette::Text);
    m_saveDirectoryButton = new QPushButton(loc("Choose…", "CAPTURE_CHOOSE_FOLDER_ITEM_TITLE"));
    connect(m_saveDirectoryButton, &QPushButton::clicked, this, [this] { pickSaveDirectory(); });
    auto *saveRow = new QWidget;
    auto *saveLayout = new QHBoxLayout(saveRow);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 gives the path field all spare width while the button keeps its natural size.
    saveLayout->addWidget(m_savePath, 1);
    saveLayout->addWidget(m_saveDirectoryButton);

    m_statusBarSelection = makePopUp(this, [this](int row) { statusBarChanged(row); });
    auto *presetNote = new QLabel(loc("Applied to the device before each screenshot or recording.",
                                      "CAPTURE_STATUS_BAR_NOTE_ITEM_LABEL"));
    Settings::applyDescriptionStyle(presetNote);
    auto *presetColumn = new QWidget;
    auto *presetLayout = new QVBoxLayout(presetColumn);
    presetLayout->setContentsMargins(0, 0, 0, 0);
    presetLayout->setSpacing(4);
    presetLayout->addWidget(m_statusBarSelection, 0, Qt::AlignLeft);
    presetLayout->addWidget(presetNote);

    // Sections are listed in display order; the mask checkbox row gets a null label widget instead
    // of a label text.
    const QList<Settings::Section> sections{
        {loc("Screenshots:", "CAPTURE_IMAGE_FORMAT_ITEM_LABEL"), m_imageFormatSelection},
        {loc("Videos:", "CAPTURE_VIDEO_FORMAT_ITEM_LABEL"), m_videoFormatSelection},
        {static_cast<QWidget *>(nullptr), m_includeMaskOption, true},
        {loc("Save to:", "CAPTURE_SAVE_FOLDER_ITEM_LABEL"), saveRow, true},
        {loc("Status bar:", "CAPTURE_STATUS_BAR_ITEM_LABEL"), presetColumn, false, Qt::AlignTop},
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionsContainer(sections, kContentWidth));

    // The names first, so that the first selection finds its row.
    rebuildPresetsNames();
    // Each observer handle stays in m_kvoObservers as long as the pane exists. onMain wraps every
    // update so it runs on the main thread and is dropped once the pane is gone.
    m_kvoObservers.push_back(m_settings->observe(
        "autoAppliedStatusBar", onMain(&CapturePreferenceViewController::recomputePresetSelection),
        true));
    m_kvoObservers.push_back(m_settings->observe(
        "savePath", onMain(&CapturePreferenceViewController::savePathDidChange), true));
    m_kvoObservers.push_back(m_settings->observe(
        "imageFormat", onMain(&CapturePreferenceViewController::imageFormatDidChange), true));
    m_kvoObservers.push_back(m_settings->observe(
        "videoFormat", onMain(&CapturePreferenceViewController::videoFormatDidChange), true));
    m_kvoObservers.push_back(
        m_settings->observe("includeMaskInCaptures",
                            onMain(&CapturePreferenceViewController::includeMaskDidChange), true));

    // The repository callback captures a QPointer, not this, so a notification delivered after the
    // pane is deleted does nothing.
    QPointer<CapturePreferenceViewController> pane(this);
    m_observers.append(observeNotification<StatusBarPresetRepository>(
        StatusBarPresetRepository::didChange, m_repository, DispatchQueue::main(),
        [pane](const Notification &, const std::shared_ptr<StatusBarPresetRepository> &) {
            if (!pane)
                return;
            // Names come first because recomputePresetSelection looks the stored identifier up in
            // the rebuilt m_presetIdentifiers. rebuildPresetsNames alone only keeps the old row
            // number, which may now point at a different preset.
            pane->rebuildPresetsNames();
            pane->recomputePresetSelection();
        }));
}

// Cancels a folder look still running when the pane is destroyed.
CapturePreferenceViewController::~CapturePreferenceViewController()
{
    if (m_folderCheck)
        m_folderCheck->cancel();
}

// Binds a QPointer rather than this into the returned function, so a store change arriving after
// destruction is ignored. On the main thread the call is synchronous, so the control shows the new
// value before the store's setter returns.
std::function<void()>
CapturePreferenceViewController::onMain(void (CapturePreferenceViewController::*method)())
{
    QPointer<CapturePreferenceViewController> pane(this);
    return [pane, method] {
        if (DispatchQueue::isMainThread()) {
            if (pane)
                (pane->*method)();
            return;
        }
        // The pointer is checked again inside the queued block, because the pane may be deleted
        // between queuing and running.
        DispatchQueue::main()->async([pane, method] {
            if (pane)
                (pane->*method)();
        });
    };
}

void CapturePreferenceViewController::willAppear()
{
    // The folder may have come or gone (a volume) since the last look.
    savePathDidChange();
}

// Example: presets titled "B" and "A" give rows None, A, B with m_presetIdentifiers [idA, idB], so
// row 2 maps to index 1. stable_sort keeps the repository's order for titles that compare equal.
void CapturePreferenceViewController::rebuildPresetsNames()
{
    auto presets = m_repository->presets();
    std::stable_sort(presets.begin(), presets.end(),
                     [](const StatusBarPresetPtr &a, const StatusBarPresetPtr &b) {
                         return StatusBarPreset::titleLess(*a, *b);
                     });
    m_presetsNames = QStringList{loc("None", "CAPTURE_NO_PRESET_ITEM_TITLE")};
    m_presetIdentifiers.clear();
    for (const auto &preset : presets) {
        m_presetsNames << preset->title();
        m_presetIdentifiers << preset->uniqueIdentifier();
    }
    const QSignalBlocker blocker(m_statusBarSelection);
    m_statusBarSelection->clear();
    m_statusBarSelection->addItems(m_presetsNames);
    // Keeps the previous row if it still fits the new list, else falls back to None. The callers
    // then run recomputePresetSelection, which picks the row from the stored identifier.
    m_statusBarSelection->setCurrentIndex(
        m_presetSelection < m_presetsNames.size() ? m_presetSelection : 0);
}

void CapturePreferenceViewController::recomputePresetSelection()
{
    // Example: an identifier found at index 2 gives row 3. An identifier no longer present makes
    // indexOf return -1, which gives row 0. No stored identifier also gives row 0.
    const auto identifier = m_settings->autoAppliedStatusBar();
    // A preset that is gone shows as none; the stored identifier stays.
    m_presetSelection = identifier ? int(m_presetIdentifiers.indexOf(*identifier)) + 1 : 0;
    select(m_statusBarSelection, m_presetSelection);
}

void CapturePreferenceViewController::savePathDidChange()
{
    // The field shows the path with the home folder abbreviated, while the tooltip keeps the full
    // local path.
    const QString path = m_settings->savePath().toLocalFile();
    m_currentPath = SystemPaths::current().abbreviatingHome(path);
    m_savePath->setText(m_currentPath);
    m_savePath->setToolTip(path);
    // The folder may lie on a mount that does not answer: the pane shows at
    // once, and the path turns red once a look finds nothing there.
    if (m_folderCheck)
        m_folderCheck->cancel();
    // Each call starts a fresh look at this one path, including every time the pane appears.
    m_folderCheck = PlaceCheck::start({path});
    // Only the check shown now calls back: an earlier one was cancelled.
    m_folderCheck->whenAnswered(std::nullopt, [pane = QPointer(this), path] {
        if (!pane)
            return;
        // A look with no answer for the path counts as missing, just like one that finds nothing.
        const auto look = pane->m_folderCheck->look(path);
        pane->showFolderExists(look && look->exists);
    });
}

void CapturePreferenceViewController::showFolderExists(bool exists)
{
    // Only the Text role of a copy of the palette changes, so every other role stays as it was.
    QPalette palette = m_savePath->palette();
    palette.setColor(QPalette::Text, exists ? m_labelColor : missingFolderColor());
    m_savePath->setPalette(palette);
}

void CapturePreferenceViewController::imageFormatDidChange()
{
    // Any stored value other than the jpeg raw value, including an unknown one, shows as row 0.
    m_imageSelection =
        m_settings->imageFormat() == Toolset::rawValue(Toolset::ImageFormats::jpeg) ? 1 : 0;
    select(m_imageFormatSelection, m_imageSelection);
}

void CapturePreferenceViewController::videoFormatDidChange()
{
    // A stored "hevc" selects its row even where it cannot be chosen.
    m_videoSelection =
        m_settings->videoFormat() == Toolset::rawValue(Toolset::VideoFormats::hevc) ? 1 : 0;
    select(m_videoFormatSelection, m_videoSelection);
}

void CapturePreferenceViewController::includeMaskDidChange()
{
    const QSignalBlocker blocker(m_includeMaskOption);
    m_includeMaskOption->setChecked(m_settings->includeMaskInCaptures());
}

void CapturePreferenceViewController::imageFormatChanged(int row)
{
    // The row indexes Toolset::allImageFormats directly. A row outside that list is ignored, and
    // nothing is written.
    const auto &formats = Toolset::allImageFormats();
    if (row < 0 || size_t(row) >= formats.size())
        return;
    m_settings->setImageFormat(Toolset::rawValue(formats[size_t(row)]));
}

void CapturePreferenceViewController::videoFormatChanges(int row)
{
    // Same mapping as imageFormatChanged: the row indexes Toolset::allVideoFormats, and an
    // out-of-range row writes nothing.
    const auto &formats = Toolset::allVideoFormats();
    if (row < 0 || size_t(row) >= formats.size())
        return;
    m_settings->setVideoFormat(Toolset::rawValue(formats[size_t(row)]));
}

void CapturePreferenceViewController::statusBarChanged(int row)
{
    // Row 0 is None and clears the preset. Row n from 1 up stores m_presetIdentifiers[n - 1], so
    // row 1 is the first preset in title order. A negative row or one at or past the names' count
    // also clears it.
    if (row >= 1 && row < m_presetsNames.size())
        m_settings->setAutoAppliedStatusBar(m_presetIdentifiers[row - 1]);
    else
        m_settings->setAutoAppliedStatusBar(std::nullopt);
}

void CapturePreferenceViewController::pickSaveDirectory()
{
    // Asks for exactly one folder, with folder creation allowed and hidden files not shown, in a
    // panel parented to this pane's window.
    OpenPanelSpec spec;
    spec.title = loc("Save Destination", "CAPTURE_SAVE_DESTINATION_PANEL_TITLE");
    spec.prompt = loc("Select", "CAPTURE_SAVE_DESTINATION_PANEL_PROMPT");
    spec.identifier = QStringLiteral("SaveDestination");
    spec.canChooseFiles = false;
    spec.canChooseDirectories = true;
    spec.canCreateDirectories = true;
    spec.showsHiddenFiles = false;
    spec.allowsMultipleSelection = false;
    spec.parentWindow = window()->windowHandle();
    // The panel looks at it off the main thread, and opens at home when it
    // is no folder or does not answer.
    spec.directory = m_settings->savePath().toLocalFile();
    // An empty list or an empty first path leaves the stored save path untouched.
    const QStringList chosen = OpenPanel::shared()->runModal(spec);
    if (chosen.isEmpty() || chosen.first().isEmpty())
        return;
    m_settings->setSavePath(QUrl::fromLocalFile(chosen.first()));
    // Runs here as well as from the savePath observer. Each call cancels the previous look, so
    // only the last one colours the field.
    savePathDidChange();
}

} // namespace corvane
