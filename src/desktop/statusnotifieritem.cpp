/*
 * Publishes the application's tray icon over the session bus through the StatusNotifierItem
 * protocol, with a one-entry com.canonical.dbusmenu menu beside it. The plain structs at the top
 * are the protocol's D-Bus structures; their streaming operators must be registered by
 * registerTypes() before any adaptor answers a call, which the constructor sees to. show() opens a
 * private connection, hangs one adaptor on each of two bare QObjects, exports them, claims a bus
 * name and asks the watcher to register it. The adaptors read the tip and icon back from the
 * StatusNotifierItem on each call and turn host calls into its acted() signal; hide() undoes
 * show() in reverse.
 */
#include "desktop/statusnotifieritem.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QtEndian>

namespace sni {

// One picture of the icon: ARGB32 pixels in network byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    // As pixmapOf() builds it: width × height × 4 bytes, each pixel's 32-bit ARGB value written
    // most significant byte first.
    QByteArray argb;
};
using PixmapList = QList<Pixmap>;

// The ToolTip property: icon name, pictures, title, description.
struct ToolTip {
    QString iconName;
    PixmapList pixmaps;
    QString title;
    QString description;
};

// A menu entry as com.canonical.dbusmenu lays it out: its id, its
// properties, and its children, each a variant holding a MenuLayout.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    QVariantList children;
};

struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

// The field order between beginStructure() and endStructure() is the wire signature (iiay); the
// reader below must stream the same fields in the same order.
QDBusArgument &operator<<(QDBusArgument &arg, const Pixmap &p)
{
    arg.beginStructure();
    arg << p.width << p.height << p.argb;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, Pixmap &p)
{
    arg.beginStructure();
    arg >> p.width >> p.height >> p.argb;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const ToolTip &t)
{
    arg.beginStructure();
    arg << t.iconName << t.pixmaps << t.title << t.description;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, ToolTip &t)
{
    arg.beginStructure();
    arg >> t.iconName >> t.pixmaps >> t.title >> t.description;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const MenuLayout &m)
{
    arg.beginStructure();
    arg << m.id << m.properties;
    // An array of variants (av): each child is wrapped on its own so that it carries its nested
    // MenuLayout, which is streamed again by this same operator.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const QVariant &child : m.children)
        arg << QDBusVariant(child);
    arg.endArray();
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuLayout &m)
{
    arg.beginStructure();
    arg >> m.id >> m.properties;
    // Cleared first so that reading into a reused MenuLayout does not append to its old children.
    m.children.clear();
    arg.beginArray();
    // Reads as many children as the sender put in; each is kept as the variant's value, not
    // decoded further.
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        m.children << child.variant();
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const MenuItemProperties &p)
{
    arg.beginStructure();
    arg << p.id << p.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuItemProperties &p)
{
    arg.beginStructure();
    arg >> p.id >> p.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const MenuEvent &e)
{
    arg.beginStructure();
    arg << e.id << e.eventId << e.data << e.timestamp;
    arg.endStructure();
    return arg;
}
const QDBusArgument &operator>>(const QDBusArgument &arg, MenuEvent &e)
{
    arg.beginStructure();
    arg >> e.id >> e.eventId >> e.data >> e.timestamp;
    arg.endStructure();
    return arg;
}

} // namespace sni

Q_DECLARE_METATYPE(sni::Pixmap)
Q_DECLARE_METATYPE(sni::ToolTip)
Q_DECLARE_METATYPE(sni::MenuLayout)
Q_DECLARE_METATYPE(sni::MenuItemProperties)
Q_DECLARE_METATYPE(sni::MenuEvent)

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

void registerTypes()
{
    // A function-local static is initialised once, so later calls skip the registration; every
    // constructor calls this, so the types are known before an adaptor exists.
    static const bool once = [] {
        qDBusRegisterMetaType<sni::Pixmap>();
        qDBusRegisterMetaType<sni::PixmapList>();
        qDBusRegisterMetaType<sni::ToolTip>();
        qDBusRegisterMetaType<sni::MenuLayout>();
        qDBusRegisterMetaType<sni::MenuItemProperties>();
        qDBusRegisterMetaType<sni::MenuItemPropertiesList>();
        qDBusRegisterMetaType<sni::MenuEvent>();
        qDBusRegisterMetaType<sni::MenuEventList>();
        return true;
    }();
    Q_UNUSED(once);
}

// One picture as the protocol carries it.
sni::Pixmap pixmapOf(const QImage &argb)
{
    // The buffer is left uninitialised because the loop below writes every one of its width ×
    // height × 4 bytes.
    sni::Pixmap p{argb.width(), argb.height(), QByteArray(argb.width() * argb.height() * 4, Qt::Uninitialized)};
    auto *out = reinterpret_cast<uchar *>(p.argb.data());
    for (int y = 0; y < argb.height(); ++y) {
        // A Format_ARGB32 line holds one quint32 per pixel in host byte order; qToBigEndian stores
        // it as A, R, G, B on any machine, so 0xFF102030 becomes the bytes FF 10 20 30.
        const auto *line = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian<quint32>(line[x], out);
    }
    return p;
}

sni::PixmapList pixmapsOf(const QIcon &icon)
{
    sni::PixmapList list;
    if (icon.isNull())
        return list;
    // The host draws the icon at its panel's size times its screen's scale
    // (22 pixels at 2 are 44) from the picture that fits best, and enlarges
    // one that is too small. A picture asked at a ratio comes from the
    // drawing for that ratio (the 2x drawing for 44 pixels), never enlarged:
    // each usual size goes over at each ratio a screen may have, each pixel
    // size once.
    QList<int> sides;
    // For an icon that scales freely, ratio 1.0 gives widths 16, 22, 24 and 32; ratio 1.5 then
    // gives 24, skipped because it is already held, and 33, 36 and 48.
    for (qreal ratio : {1.0, 1.5, 2.0, 3.0})
        for (int side : {16, 22, 24, 32}) {
            const QImage image = icon.pixmap(QSize(side, side), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
            // Pictures are told apart by width only; a size the icon cannot give comes back null
            // and is dropped.
            if (image.isNull() || sides.contains(image.width()))
                continue;
            sides << image.width();
            list << pixmapOf(image);
        }
    return list;
}

// org.kde.StatusNotifierItem at /StatusNotifierItem.
class ItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(sni::PixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(sni::PixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(sni::PixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(sni::ToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The adaptor is a child of the exported object and goes with it; the two connections turn the
    // item's change signals into the protocol's NewToolTip and NewIcon, so hosts read the
    // properties again.
    ItemAdaptor(StatusNotifierItem *item, QObject *exported) : QDBusAbstractAdaptor(exported), m_item(item)
    {
        connect(item, &StatusNotifierItem::toolTipChanged, this, &ItemAdaptor::NewToolTip);
        connect(item, &StatusNotifierItem::iconChanged, this, &ItemAdaptor::NewIcon);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    // The pictures are rendered again from the icon on every read of the property; nothing is
    // cached.
    sni::PixmapList iconPixmap() const { return pixmapsOf(m_item->icon()); }
    sni::PixmapList noPixmaps() const { return {}; }
    sni::ToolTip toolTip() const { return {QString(), {}, m_item->toolTip(), QString()}; }
    bool itemIsMenu() const { return false; }
    // The path at which show() registers the MenuAdaptor's object.
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }

public slots:
    // The coordinates and the scroll delta are ignored; each call only picks the Reason that
    // acted() carries.
    void Activate(int, int) { emit m_item->acted(StatusNotifierItem::Activated); }
    void SecondaryActivate(int, int) { emit m_item->acted(StatusNotifierItem::SecondaryActivated); }
    void ContextMenu(int, int) { emit m_item->acted(StatusNotifierItem::Menu); }
    void Scroll(int, const QString &) { emit m_item->acted(StatusNotifierItem::Scrolled); }
    void ProvideXdgActivationToken(const QString &) {}

signals:
    // Of these, only NewIcon and NewToolTip are ever emitted, through the connections made in the
    // constructor.
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_item;
};

// com.canonical.dbusmenu at /MenuBar: a root (id 0) with one entry (id 1).
// A host opening the menu, or the entry being chosen, is an action on the icon.
class MenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    MenuAdaptor(StatusNotifierItem *item, QObject *exported) : QDBusAbstractAdaptor(exported), m_item(item) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // Any parent other than 1 is answered with the whole tree from the root. The returned revision
    // is always 1. A depth of -1 gives the root with its entry, 0 gives the root alone.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &, sni::MenuLayout &layout)
    {
        layout = itemLayout(parentId == 1 ? 1 : 0, recursionDepth);
        return 1;
    }
    // Ids other than the two entries are left out of the answer rather than reported.
    sni::MenuItemPropertiesList GetGroupProperties(const QList<int> &ids, const QStringList &)
    {
        sni::MenuItemPropertiesList list;
        for (int id : ids)
            if (id == 0 || id == 1)
                list << sni::MenuItemProperties{id, properties(id)};
        return list;
    }
    QDBusVariant GetProperty(int id, const QString &name) { return QDBusVariant(properties(id).value(name)); }
    void Event(int id, const QString &eventId, const QDBusVariant &, uint) { onEvent(id, eventId); }
    // Each event is handled as Event() handles it; the empty list reports no id as unknown.
    QList<int> EventGroup(const sni::MenuEventList &events)
    {
        for (const sni::MenuEvent &e : events)
            onEvent(e.id, e.eventId);
        return {};
    }
    // False tells the host that the layout needs no refresh before it is shown.
    bool AboutToShow(int id)
    {
        if (id == 0)
            emit m_item->acted(StatusNotifierItem::Menu);
        return false;
    }
    // No errors and no ids needing an update are ever reported; only the root among the ids counts
    // as the menu opening.
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        idErrors.clear();
        if (ids.contains(0))
            emit m_item->acted(StatusNotifierItem::Menu);
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    void onEvent(int id, const QString &eventId)
    {
        // Only the root being opened or the entry being clicked acts; every other event, such as
        // closed or hovered, is ignored.
        if ((id == 0 && eventId == QLatin1String("opened")) || (id == 1 && eventId == QLatin1String("clicked")))
            emit m_item->acted(StatusNotifierItem::Menu);
    }
    static QVariantMap properties(int id)
    {
        // Marks the root as a menu that holds entries.
        if (id == 0)
            return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
        if (id == 1)
            return {{QStringLiteral("label"),
                     QCoreApplication::translate("StatusNotifierItem", "Show %1")
                         .arg(QCoreApplication::applicationName())}};
        return {};
    }
    static sni::MenuLayout itemLayout(int id, int depth)
    {
        sni::MenuLayout layout{id, properties(id), {}};
        // The depth counts down per level; only the root has a child, so the entry's own depth is
        // never looked at.
        if (id == 0 && depth != 0)
            layout.children << QVariant::fromValue(itemLayout(1, depth - 1));
        return layout;
    }

    StatusNotifierItem *m_item;
};

} // namespace

StatusNotifierItem::StatusNotifierItem(QObject *parent) : QObject(parent)
{
    registerTypes();
}

StatusNotifierItem::~StatusNotifierItem()
{
    hide();
}

bool StatusNotifierItem::hostPresent()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // A blocking call on the bus; on an error the reply's value is false.
    return bus.isConnected() && bus.interface()->isServiceRegistered(kWatcherService).value();
}

void StatusNotifierItem::setToolTip(const QString &tip)
{
    if (tip == m_tip)
        return;
    m_tip = tip;
    emit toolTipChanged();
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    m_icon = icon;
    emit iconChanged();
}

bool StatusNotifierItem::show()
{
    // Already shown: nothing is registered a second time.
    if (m_connection)
        return true;
    if (!hostPresent())
        return false;

    // The counter is shared by every item in the process, so each show gets a new name, for
    // example …-4242-1 and then …-4242-2 after a hide; the connection is opened under the same
    // name, so that name also closes it.
    static int count = 0;
    m_serviceName =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    auto connection = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_serviceName));
    // A connection that failed still sits under its name in the toolkit's table of named
    // connections, so it is dropped by name as well.
    if (!connection->isConnected()) {
        connection.reset();
        QDBusConnection::disconnectFromBus(m_serviceName);
        return false;
    }
    // Parented to the item so they are freed with it even if hide() never runs.
    m_itemObject = new QObject(this);
    new ItemAdaptor(this, m_itemObject);
    m_menuObject = new QObject(this);
    new MenuAdaptor(this, m_menuObject);
    connection->registerObject(kItemPath, m_itemObject, QDBusConnection::ExportAdaptors);
    connection->registerObject(kMenuPath, m_menuObject, QDBusConnection::ExportAdaptors);
    connection->registerService(m_serviceName);

    // Watches only for the watcher leaving, on the item's own connection.
    m_watcherWatch = new QDBusServiceWatcher(kWatcherService, *connection, QDBusServiceWatcher::WatchForUnregistration,
                                             this);
    connect(m_watcherWatch, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // A notice arriving while the item is not shown emits nothing.
        if (isShown())
            emit hostLost();
    });

    QDBusMessage registration = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                               QStringLiteral("RegisterStatusNotifierItem"));
    registration << m_serviceName;
    // A watcher that refuses the item shows it nowhere.
    auto *reply = new QDBusPendingCallWatcher(connection->asyncCall(registration), this);
    // The name is captured so that a reply to an earlier show, landing after hide() and a new
    // show(), no longer matches m_serviceName and emits nothing.
    connect(reply, &QDBusPendingCallWatcher::finished, this, [this, name = m_serviceName](QDBusPendingCallWatcher *w) {
        // Deleted later because the watcher is still inside its finished signal.
        w->deleteLater();
        if (w->isError() && isShown() && m_serviceName == name)
            emit hostLost();
    });
    // isShown() turns true only here, once everything above has been set up; every early return
    // leaves it false.
    m_connection = std::move(connection);
    return true;
}

void StatusNotifierItem::hide()
{
    if (!m_connection)
        return;
    // The watcher goes first, before the connection it watches is closed.
    delete m_watcherWatch;
    m_watcherWatch = nullptr;
    // The bus name is released, then both objects, and only then is the connection dropped and
    // closed under its name.
    m_connection->unregisterService(m_serviceName);
    m_connection->unregisterObject(kItemPath);
    m_connection->unregisterObject(kMenuPath);
    m_connection.reset();
    QDBusConnection::disconnectFromBus(m_serviceName);
    // A call from the bus may still be on its way through these.
    m_itemObject->deleteLater();
    m_menuObject->deleteLater();
    // Cleared so that a later show() builds fresh objects.
    m_itemObject = m_menuObject = nullptr;
}

#include "statusnotifieritem.moc"
