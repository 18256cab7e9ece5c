/*
 * Builds the General settings pane: launch at login, two shortcut recorders, the Xcode chooser and
 * the update checker. The toolset manager is fetched off the main thread and handed back through
 * managerIsReady. Until then m_manager is null, and the Xcode handlers return early. Manager
 * notifications arrive on the main queue and rebuild or reselect the popup. A user's pick is
 * applied on a background queue by chooseXcode, where a mutex and a ticket make sure only the
 * newest pick takes effect.
 */
#include "preferences/GeneralPreferenceViewController.h"

#include "core/CorvaneSettings.h"
#include "core/Toolset.h"
#include "core/ToolsetManager.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/Loc.h"
#include "platform/Log.h"
#include "platform/desktop/ElidedLabel.h"
#include "platform/desktop/LoginItem.h"
#include "platform/desktop/Updater.h"
#include "settings/SettingsSectionsContainer.h"
#include "shortcuts/ShortcutView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

namespace corvane {

namespace {

constexpr int kContentWidth = 470;

// A line of a fixed width with the middle of its text left out where it is
// cut, so a long Xcode path neither widens the window nor is cut off.
class MiddleElidedLabel : public ElidedLabel {
public:
    // Both size hints report this fixed width, so a long path neither widens the layout nor lets
    // the layout shrink the label.
    static constexpr int width = 300;

    MiddleElidedLabel() : ElidedLabel(Qt::ElideMiddle) {}
    QSize sizeHint() const override { return {width, QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

// Local path with trailing slashes removed, keeping a lone "/". Example:
// "/Applications/Xcode.app/" becomes "/Applications/Xcode.app", so two spellings of one bundle
// compare equal.
QString bundlePath(const QUrl &url)
{
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

// One choice at a time, and only the newest: two quick picks never interleave
// their steps, and an older pick that waited does not undo a newer one.
std::mutex g_choiceMutex;
// Number of the newest pick. xcodeChanged increments it on the main thread before queuing, and
// chooseXcode drops any ticket that no longer matches.
std::atomic<quint64> g_latestChoice{0};

// Remembers the choice only when it differs from xcode-select's and there is
// more than one Xcode; switches only when the choice is not already current.
void chooseXcode(ToolsetManager &manager, const std::shared_ptr<Toolset> &chosen, quint64 ticket)
{
    // The lock is held for the whole choice, so the ticket check and all writes form one step with
    // respect to other picks.
    std::lock_guard lock(g_choiceMutex);
    if (ticket != g_latestChoice.load())
        return;
    const auto settings = CorvaneSettings::shared();
    // The path is stored first and cleared again below when no override needs remembering.
    settings->setToolsPath(chosen->xcodePath());
    const auto current = manager.current();
    // Both paths are compared after bundlePath. With no current toolset, the switch always
    // happens.
    if (!current || bundlePath(current->xcodePath()) != bundlePath(chosen->xcodePath()))
        manager.setCurrent(chosen);
    // Example: with a single Xcode available, the stored path is cleared whichever toolset was
    // picked.
    if (manager.isCurrentSystemSelected() || manager.availableToolsets().size() == 1)
        settings->setToolsPath(std::nullopt);
}

// Stacks the widgets vertically and left-aligned, 4 apart with no margins. The returned widget has
// no parent until a layout takes it.
QWidget *column(std::initializer_list<QWidget *> widgets)
{
    auto *widget = new QWidget;
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    for (QWidget *child : widgets)
        layout->addWidget(child, 0, Qt::AlignLeft);
    return widget;
}

QLabel *makeDescription(QLabel *label)
{
    Settings::applyDescriptionStyle(label);
    return label;
}

ShortcutView *makeRecorder(const QString &defaultsKey)
{
    auto *view = new ShortcutView;
    view->setShortcutStyle(ShortcutView::Style::Rounded);
    view->setAssociatedUserDefaultsKey(defaultsKey);
    return view;
}

} // namespace

GeneralPreferenceViewController::GeneralPreferenceViewController(std::shared_ptr<Updater> updater,
                                                                 QWidget *parent)
    : SettingsPane({identifier}, loc("General", "GENERAL_PANE_TITLE"),
                   QIcon(":/images/Pref - General.svg"), parent),
      m_updater(std::move(updater))
{
    m_loginOption = new QCheckBox(loc("Launch Corvane at login", "GENERAL_LOGIN_ITEM_LABEL"));
    connect(m_loginOption, &QCheckBox::clicked, this, [this] { loginOptionToggled(); });

    m_shortcutOption = makeRecorder("GlobalRedo");
    m_deleteDDOption = makeRecorder("DeleteDerivedData");

    m_xcodeSelection = new QComboBox;
    m_xcodeSelection->setMinimumWidth(200);
    connect(m_xcodeSelection, &QComboBox::activated, this,
            [this](int index) { xcodeChanged(index); });
    // Middle eliding keeps both the start and the bundle name of a long path visible.
    m_xcodePathLabel = makeDescription(new MiddleElidedLabel);

    m_updateButton = new QPushButton(loc("Check for Updates…", "GENERAL_CHECK_UPDATES_ITEM_TITLE"));
    connect(m_updateButton, &QPushButton::clicked, this, [this] { checkForUpdates(); });
    m_updateLastCheckLabel = makeDescription(new QLabel);

    const QList<Settings::Section> sections{
        {loc("Startup:", "GENERAL_STARTUP_GROUP_LABEL"), m_loginOption, true},
        {loc("Quick Repeat:", "GENERAL_QUICK_REPEAT_ITEM_LABEL"), m_shortcutOption},
        {loc("Trash Derived Data:", "GENERAL_DERIVED_DATA_ITEM_LABEL"), m_deleteDDOption, true},
        {loc("Xcode:", "GENERAL_XCODE_ITEM_LABEL"), column({m_xcodeSelection, m_xcodePathLabel}),
         true, Qt::AlignTop},
        {loc("Updates:", "GENERAL_UPDATES_GROUP_LABEL"),
         column({m_updateButton, m_updateLastCheckLabel}), false, Qt::AlignTop},
    };
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionsContainer(sections, kContentWidth));

    // Filled now so the label is not blank before the pane first appears.
    refreshUpdateLabel();

    // Observed before the manager is read, so no change falls between.
    QPointer<GeneralPreferenceViewController> pane(this);
    m_observers.append(observeNotification(ToolsetManager::currentDidChange, DispatchQueue::main(),
                                           [pane](const Notification &, const ObjectPtr &) {
                                               if (pane)
                                                   pane->currentDidChange();
                                           }));
    m_observers.append(observeNotification(ToolsetManager::availableToolsetsDidChange,
                                           DispatchQueue::main(),
                                           [pane](const Notification &, const ObjectPtr &) {
                                               if (pane)
                                                   pane->availableToolsetsDidChange();
                                           }));
    // The first use of the manager looks for Xcodes and asks xcode-select.
    DispatchQueue::userInitiated()->async([pane] {
        // ToolsetManager::shared() is called here on the background queue, since its first use
        // scans for Xcodes. Only the resulting pointer is sent back to the main queue.
        auto manager = ToolsetManager::shared();
        DispatchQueue::main()->async([pane, manager] {
            // The pane may have been deleted while the manager was being prepared.
            if (pane)
                pane->managerIsReady(manager);
        });
    });
}

GeneralPreferenceViewController::~GeneralPreferenceViewController() = default;

// Example: version "15.2" and build "15C500" give "Xcode 15.2 (15C500)".
QString GeneralPreferenceViewController::xcodeTitle(const Toolset &toolset)
{
    return "Xcode " + toolset.version() + " (" + toolset.build() + ")";
}

// A missing or invalid date reads as never checked. Otherwise the date is converted to local time
// and formatted with a fixed pattern, while QLocale supplies the month names and AM/PM text.
QString GeneralPreferenceViewController::lastCheckedText(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid())
        return loc("Last Checked: Never.", "GENERAL_LAST_CHECKED_NEVER_ITEM_LABEL");
    // Medium date and medium time, in the user's language.
    const QString text = QLocale().toString(date->toLocalTime(), "MMM d, yyyy 'at' h:mm:ss AP");
    return loc("Last Checked: %1.", "GENERAL_LAST_CHECKED_ITEM_LABEL").arg(text);
}

// Refreshes what may have changed while the pane was hidden: the selected Xcode once the manager
// exists, the login state read from the system, and the update label. It then asks the manager to
// rescan in the background.
void GeneralPreferenceViewController::willAppear()
{
    if (m_manager)
        selectCurrentXcode();
    m_loginOption->setChecked(LoginItem::isEnabled());
    refreshUpdateLabel();
    // A changed list comes back through availableToolsetsDidChange.
    DispatchQueue::userInitiated()->async([] { ToolsetManager::shared()->reloadToolsets(); });
}

// The rows must exist before one can be selected, hence rebuildXcodes before selectCurrentXcode.
void GeneralPreferenceViewController::managerIsReady(std::shared_ptr<ToolsetManager> manager)
{
    m_manager = std::move(manager);
    rebuildXcodes();
    selectCurrentXcode();
    refreshPathLabel();
}

void GeneralPreferenceViewController::currentDidChange()
{
    if (!m_manager)
        return;
    selectCurrentXcode();
    refreshPathLabel();
}

void GeneralPreferenceViewController::availableToolsetsDidChange()
{
    if (!m_manager)
        return;
    rebuildXcodes();
    // New titles may have moved the current Xcode to another row.
    selectCurrentXcode();
    refreshPathLabel();
}

// m_toolsets and m_xcodes are rebuilt from the same list, so popup row i is always m_toolsets[i].
// Signals are blocked while the items are replaced.
void GeneralPreferenceViewController::rebuildXcodes()
{
    m_toolsets = m_manager->availableToolsets();
    m_xcodes.clear();
    for (const auto &toolset : m_toolsets)
        m_xcodes << xcodeTitle(*toolset);
    const QSignalBlocker blocker(m_xcodeSelection);
    m_xcodeSelection->clear();
    m_xcodeSelection->addItems(m_xcodes);
}

// Finds the current toolset by equality in m_toolsets. If it is not in the list, the previously
// shown row stays.
void GeneralPreferenceViewController::selectCurrentXcode()
{
    const auto current = m_manager->current();
    const QSignalBlocker blocker(m_xcodeSelection);
    if (!current) {
        // The label says none is selected; no row should say otherwise.
        m_xcodeSelection->setCurrentIndex(-1);
        return;
    }
    for (size_t i = 0; i < m_toolsets.size(); ++i) {
        if (*m_toolsets[i] == *current) {
            if (int(i) < m_xcodeSelection->count())
                m_xcodeSelection->setCurrentIndex(int(i));
            return;
        }
    }
}

// There are three cases: the current toolset's bundle path, "No Xcode selected." when toolsets
// exist but none is current, and "No Xcodes detected." when the list is empty. The tooltip repeats
// the full text, since the label elides its middle.
void GeneralPreferenceViewController::refreshPathLabel()
{
    if (const auto current = m_manager->current())
        m_xcodePathLabel->setText(bundlePath(current->xcodePath()));
    else if (!m_manager->availableToolsets().empty())
        m_xcodePathLabel->setText(
            loc("No Xcode selected.", "GENERAL_NO_XCODE_SELECTED_ITEM_LABEL"));
    else
        m_xcodePathLabel->setText(loc("No Xcodes detected.", "GENERAL_NO_XCODES_ITEM_LABEL"));
    m_xcodePathLabel->setToolTip(m_xcodePathLabel->text());
}

void GeneralPreferenceViewController::refreshUpdateLabel()
{
    m_updateLastCheckLabel->setText(
        lastCheckedText(m_updater ? m_updater->lastUpdateCheckDate() : std::nullopt));
    // Without an updater there is nothing to check with.
    m_updateButton->setEnabled(m_updater != nullptr);
}

// Picks made before the manager is ready, and out-of-range rows, are ignored. The ticket is taken
// on the main thread at pick time, so a later pick always holds a higher number even if its task
// runs first. The popup is reselected later through currentDidChange.
void GeneralPreferenceViewController::xcodeChanged(int index)
{
    if (!m_manager || index < 0 || size_t(index) >= m_toolsets.size())
        return;
    const quint64 ticket = ++g_latestChoice;
    DispatchQueue::userInitiated()->async([manager = m_manager, chosen = m_toolsets[size_t(index)],
                                           ticket] { chooseXcode(*manager, chosen, ticket); });
}

// The label is refreshed after updateLabelRefreshDelay rather than at once, so a check date
// recorded in the meantime is shown. With no updater, only the refresh runs.
void GeneralPreferenceViewController::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
    QPointer<GeneralPreferenceViewController> pane(this);
    DispatchQueue::main()->asyncAfter(updateLabelRefreshDelay, [pane] {
        if (pane)
            pane->refreshUpdateLabel();
    });
}

// isChecked already holds the new state, because clicked fires after the toggle. If the system
// refuses, the box is set back and the failure logged, so the box keeps showing the real state.
void GeneralPreferenceViewController::loginOptionToggled()
{
    const bool wanted = m_loginOption->isChecked();
    if (LoginItem::setEnabled(wanted))
        return;
    m_loginOption->setChecked(!wanted);
    Log::general().notice(loginItemErrorMessage);
}

} // namespace corvane
