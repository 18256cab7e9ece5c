/*
 * Shows the app's status item either as a system tray icon or as a small frameless, always-on-top
 * button, chosen once at construction. Both forms pop up the QMenu that MenuRenderer builds for
 * the current Menu. The button's checked state follows that menu's show and hide signals. The item
 * stays hidden until the first setIcon, then follows setVisible. Messages go to tray notifications
 * when possible, else to a tooltip under the item.
 */
#include "app/qt/QtStatusItem.h"

#include "app/qt/ImageCache.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QToolTip>

namespace corvane {

namespace {

// Stands in for an icon whose art cannot be had, so that the item can still
// be found and clicked.
QIcon placeholderIcon()
{
    // A 14-pixel grey circle at offset 4 leaves a 4-pixel margin on each side of the 22×22 image,
    // so it sits centered.
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x80, 0x80, 0x80));
    painter.drawEllipse(QRectF(4, 4, 14, 14));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

QtStatusItem::QtStatusItem(Presentation presentation)
{
    // Tray is taken even when no tray is available; Button always gets the button.
    const bool tray =
        presentation == Presentation::Tray ||
        (presentation == Presentation::Automatic && QSystemTrayIcon::isSystemTrayAvailable());
    if (tray) {
        m_tray = std::make_unique<QSystemTrayIcon>();
        connect(m_tray.get(), &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason) { popUpMenu(); });
    } else {
        m_button = std::make_unique<QToolButton>();
        m_button->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                 Qt::WindowDoesNotAcceptFocus);
        m_button->setObjectName(QStringLiteral("CorvaneStatusButton"));
        m_button->setAutoRaise(true);
        // Checkable, so setHighlighted can show the menu's open state as a pressed button.
        m_button->setCheckable(true);
        m_button->setIconSize(QSize(22, 22));
        m_button->setFixedSize(30, 30);
        m_button->setWindowTitle(QStringLiteral("Corvane"));
        if (QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // Placed 40 pixels in from the right of the available area. With right edge 1919 it
            // lands at x 1879, and its 30-pixel width ends at 1908.
            m_button->move(area.right() - 40, area.top() + 4);
        }
        connect(m_button.get(), &QToolButton::clicked, this, [this] { popUpMenu(); });
    }
    // Shown by the first setIcon.
}

QtStatusItem::~QtStatusItem()
{
    if (m_menu)
        m_renderer.release(m_menu);
}

void QtStatusItem::setIcon(const ImageRef &icon)
{
    m_icon = icon;
    const QImage image = ImageCache::shared().resolve(icon);
    const QIcon qicon = image.isNull() ? placeholderIcon() : QIcon(QPixmap::fromImage(image));
    if (m_tray)
        m_tray->setIcon(qicon);
    if (m_button)
        m_button->setIcon(qicon);
    // Only the first icon triggers showState; later icons just swap the image.
    if (!m_hasIcon) {
        m_hasIcon = true;
        showState();
    }
}

void QtStatusItem::setMenu(const MenuPtr &menu)
{
    // Setting the same menu again would otherwise release and re-render it.
    if (menu == m_menu)
        return;
    // The old QMenu is hidden before its Menu is released from the renderer.
    if (m_qmenu && m_qmenu->isVisible())
        m_qmenu->hide();
    if (m_menu)
        m_renderer.release(m_menu);
    m_menu = menu;
    m_qmenu = m_renderer.menuFor(menu);
    if (m_qmenu) {
        connect(m_qmenu, &QMenu::aboutToShow, this, [this] { setHighlighted(true); });
        connect(m_qmenu, &QMenu::aboutToHide, this, [this] { setHighlighted(false); });
    }
}

void QtStatusItem::setVisible(bool visible)
{
    m_visible = visible;
    showState();
}

void QtStatusItem::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    if (m_button)
        m_button->setChecked(highlighted);
}

void QtStatusItem::popUpMenu()
{
    // Does nothing with no rendered menu, or when it is already open, so a repeated click does not
    // pop it up again.
    if (!m_qmenu || m_qmenu->isVisible())
        return;
    m_qmenu->popup(below());
}

QPoint QtStatusItem::below() const
{
    if (m_button && m_button->isVisible())
        return m_button->mapToGlobal(QPoint(0, m_button->height()));
    // Some platforms report an empty tray geometry; the pointer position is used then.
    if (m_tray && !m_tray->geometry().isEmpty())
        return m_tray->geometry().bottomLeft();
    return QCursor::pos();
}

void QtStatusItem::showMessage(const QString &title, const QString &text)
{
    // The message shows for 10000 ms, that is 10 seconds.
    constexpr int kShownFor = 10000;
    if (m_tray && m_tray->isVisible() && QSystemTrayIcon::supportsMessages()) {
        m_tray->showMessage(title, text, QSystemTrayIcon::Warning, kShownFor);
        return;
    }
    // Title and text are HTML-escaped before being put into the rich-text tip.
    QToolTip::showText(
        below(), QStringLiteral("<b>%1</b><br>%2").arg(title.toHtmlEscaped(), text.toHtmlEscaped()),
        m_button.get(), {}, kShownFor);
}

void QtStatusItem::showState()
{
    // A tray icon shown without an icon is an empty slot, and Qt warns of it.
    const bool shown = m_visible && m_hasIcon;
    if (m_tray)
        m_tray->setVisible(shown);
    if (m_button)
        m_button->setVisible(shown);
}

} // namespace corvane
