/*
 * Builds the root status menu from a fixed set of items and wires it to the rest of the app. The
 * constructor maps each action selector to a StatusMenuActions call. setUp then builds the items,
 * points them at this menu and watches the delete-derived-data hot-key setting. While the menu is
 * open, a poller re-runs update on the main queue, so the diagnostics item appears only while
 * Option is held. willOpen and didClose tell the current MenuHost and start and stop that poller.
 */
#include "app/menus/root/RootPlaceholderMenu.h"

#include "app/menus/MenuHost.h"
#include "app/menus/root/StatusMenuActions.h"
#include "app/menus/root/StatusMenuItems.h"
#include "platform/queues/DispatchQueue.h"

namespace corvane {

namespace {
const QString kDeleteDerivedDataKey = "DeleteDerivedData";
}

std::shared_ptr<RootPlaceholderMenu>
RootPlaceholderMenu::make(const QString &title, bool showsLoadingItem,
                          std::shared_ptr<ModifierSource> modifiers)
{
    // A null modifier source falls back to ModifierSource::system(). setUp runs only after the
    // shared_ptr owns the menu, because it takes a weak reference to the menu through weakAs.
    std::shared_ptr<RootPlaceholderMenu> menu(new RootPlaceholderMenu(
        title, modifiers ? std::move(modifiers) : ModifierSource::system()));
    menu->setUp(showsLoadingItem);
    return menu;
}

RootPlaceholderMenu::RootPlaceholderMenu(const QString &title,
                                         std::shared_ptr<ModifierSource> modifiers)
    : Menu(title), m_modifiers(modifiers), m_poller(modifiers)
{
    // Each selector ignores its sender argument and calls the matching StatusMenuActions function.
    addAction("activity:", [](const ObjectPtr &) { StatusMenuActions::activity(); });
    addAction("deleteDD:", [](const ObjectPtr &) { StatusMenuActions::deleteDerivedData(); });
    addAction("about:", [](const ObjectPtr &) { StatusMenuActions::about(); });
    addAction("help:", [](const ObjectPtr &) { StatusMenuActions::help(); });
    addAction("preferences:", [](const ObjectPtr &) { StatusMenuActions::preferences(); });
    addAction("quit:", [](const ObjectPtr &) { StatusMenuActions::quit(); });
    addAction("manage:", [](const ObjectPtr &) { StatusMenuActions::manage(); });
    addAction("logs:", [](const ObjectPtr &) { StatusMenuActions::logs(); });
}

void RootPlaceholderMenu::setUp(bool showsLoadingItem)
{
    const auto self = weakAs<RootPlaceholderMenu>();

    m_loadingItem = MenuItem::make("Loading…");
    m_loadingItem->setEnabled(false);
    // The GPS and trash-previews items are shown but inert: their action is cleared and they are
    // disabled.
    m_gpsItem = StatusMenuItems::gpsItem();
    m_gpsItem->setAction({});
    m_gpsItem->setEnabled(false);
    m_activityItem = StatusMenuItems::activityItem();
    m_trashPreviewsItem = StatusMenuItems::trashPreviewsItem();
    m_trashPreviewsItem->setAction({});
    m_trashPreviewsItem->setEnabled(false);
    m_deleteDDItem = StatusMenuItems::deleteDerivedDataItem();
    m_aboutItem = StatusMenuItems::aboutItem();
    m_preferencesItem = StatusMenuItems::preferencesItem();
    m_helpItem = StatusMenuItems::helpItem();
    m_diagnosticsItem = StatusMenuItems::diagnosticsItem();
    // Stays hidden until update finds Option held.
    m_diagnosticsItem->setHidden(true);
    m_quitItem = StatusMenuItems::quitItem();
    // Only these items get the menu as target, so their selectors resolve to the actions
    // registered in the constructor.
    for (const auto &item : {m_activityItem, m_deleteDDItem, m_aboutItem, m_preferencesItem,
                             m_helpItem, m_diagnosticsItem, m_quitItem})
        item->setTarget(self);

    std::vector<MenuItemPtr> items;
    // The loading item and its own separator go first, only when asked for.
    if (showsLoadingItem)
        items.insert(items.end(), {m_loadingItem, MenuItem::separator()});
    items.insert(items.end(),
                 {m_gpsItem, m_activityItem, MenuItem::separator(), m_trashPreviewsItem,
                  m_deleteDDItem, MenuItem::separator(), m_aboutItem, m_preferencesItem, m_helpItem,
                  m_diagnosticsItem, m_quitItem});
    setItems(std::move(items));

    // The hot key is applied once now and again each time the setting changes.
    StatusMenuItems::applyHotKeyEquivalent(*m_deleteDDItem, kDeleteDerivedDataKey);
    m_keyEquivalentObservation = UserDefaults::standard()->observe(
        kDeleteDerivedDataKey, [self](const std::optional<QVariant> &) {
            // The change is applied on the main queue. A menu already destroyed by then fails the
            // weak lock and is skipped.
            DispatchQueue::main()->async([self] {
                if (auto menu = self.lock())
                    StatusMenuItems::applyHotKeyEquivalent(*menu->m_deleteDDItem,
                                                           kDeleteDerivedDataKey);
            });
        });
}

void RootPlaceholderMenu::update()
{
    m_diagnosticsItem->setHidden(!m_modifiers->isOptionHeld());
}

void RootPlaceholderMenu::willOpen()
{
    if (auto host = MenuHost::current())
        host->statusMenuWillOpen();
    // Each poll result, whatever its value, queues one update on the main thread. The weak
    // reference keeps a late callback from reaching a destroyed menu.
    m_poller.start([self = weakAs<RootPlaceholderMenu>()](bool) {
        DispatchQueue::main()->async([self] {
            if (auto menu = self.lock())
                menu->update();
        });
    });
}

void RootPlaceholderMenu::didClose()
{
    if (auto host = MenuHost::current())
        host->statusMenuDidClose();
    // Stopping on close means no updates run while the menu is hidden.
    m_poller.stop();
}

} // namespace corvane
