/*
 * Keeps one user operation's identity, texts and inspect flag behind a single mutex, while the
 * counts and state flags in the header stay atomic so that any thread can change them. The active
 * and complete states are worked out from the counts each time they are asked for. A detail text
 * set with a template is filled in only on its first read. Updates reach viewers as didUpdate
 * notifications, and the registrations made by observeDidUpdate are kept by the task itself.
 */
#include "tasks/Task.h"

#include "core/Uuid.h"

#include <QFile>
#include <QLocale>

namespace corvane {

namespace {

// True when the ratio is exactly one: 4 of 4 gives 1.0, while 5 of 4 gives 1.25 and is not
// complete. isComplete rules out a total of zero before this is called.
bool ratioIsOne(std::int64_t completed, std::int64_t total)
{
    return double(completed) / double(total) == 1.0;
}

} // namespace

Task::Task() : m_taskID(QUuid::createUuid())
{
}

Task::~Task() = default;

QString Task::taskIDString() const
{
    return uuidString(m_taskID);
}

std::optional<QString> Task::localizedDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_localizedDescription;
}

void Task::setLocalizedDescription(std::optional<QString> text)
{
    std::lock_guard lock(m_mutex);
    m_localizedDescription = std::move(text);
}

// The number, formatted by the default QLocale, wins over the name, which is decoded as a file
// name. The template is dropped after use, so later reads return the stored text until a setter
// changes it.
std::optional<QString> Task::localisedDetailDescription() const
{
    std::lock_guard lock(m_mutex);
    if (m_detailTemplate) {
        const QString fill = m_detailNumber
                                 ? QLocale().toString(qlonglong(*m_detailNumber))
                                 : QFile::decodeName(QByteArray(m_detailName.data(),
                                                                qsizetype(m_detailName.size())));
        m_localisedDetailDescription = m_detailTemplate->replace(QLatin1String("%@"), fill);
        m_detailTemplate.reset();
    }
    return m_localisedDetailDescription;
}

void Task::setLocalisedDetailDescription(std::optional<QString> text)
{
    std::lock_guard lock(m_mutex);
    m_detailTemplate.reset();
    m_localisedDetailDescription = std::move(text);
}

void Task::setLocalisedDetailDescription(const QString &text, std::string_view name)
{
    std::lock_guard lock(m_mutex);
    m_detailTemplate = text;
    // Keeps its room from the last name.
    m_detailName.assign(name);
    m_detailNumber.reset();
}

// m_detailName is left as it was; the number is used while it is set, and the name overload clears
// it.
void Task::setLocalisedDetailDescription(const QString &text, std::int64_t number)
{
    std::lock_guard lock(m_mutex);
    m_detailTemplate = text;
    m_detailNumber = number;
}

bool Task::canInspect() const
{
    std::lock_guard lock(m_mutex);
    return m_canInspect;
}

void Task::setCanInspect(bool canInspect)
{
    std::lock_guard lock(m_mutex);
    m_canInspect = canInspect;
}

bool Task::isActive() const
{
    // A task that stopped before its work was done never gets further.
    if (isCancelled() || hasFailed())
        return false;
    const std::int64_t total = totalCount();
    // No known work (total 0) counts as active. With 3 of 4 done, 0.75 is below one; with 5 of 4
    // done the task is neither active nor complete.
    return total < 1 || double(completedCount()) / double(total) < 1.0;
}

bool Task::isComplete() const
{
    if (isCancelled() || hasFailed())
        return true;
    const std::int64_t total = totalCount();
    return total >= 1 && ratioIsOne(completedCount(), total);
}

void Task::postDidUpdate()
{
    if (auto self = weak_from_this().lock())
        postNotification(didUpdate, self);
}

void Task::cancel()
{
    setCancelled(true);
    postDidUpdate();
}

void Task::reveal()
{
}

// The token is stored under the mutex only after registering, and the same shared token is handed
// back, so dropping the caller's copy does not end the subscription.
std::shared_ptr<NotificationObserver> Task::observeDidUpdate(DispatchQueuePtr queue,
                                                             UpdateHandler handler)
{
    auto token = observeNotification<Task>(
        didUpdate, sharedAs<Task>(), std::move(queue),
        [handler = std::move(handler)](const Notification &, const TaskPtr &task) {
            handler(task);
        });
    std::lock_guard lock(m_mutex);
    m_observers.append(token);
    return token;
}

} // namespace corvane
