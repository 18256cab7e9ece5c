/*
 * Keeps the Quick Repeat history and performs its entries again. recordCommand edits a
 * mutex-guarded list capped at capacity; an entry equal to the new one moves to the end instead of
 * being duplicated. repeat hands a command to a queue, where perform marks it in a thread-local
 * slot while its action runs. While that slot is set, actionRecord, called by the action, reports
 * a repeat, and recordAction then records nothing. Commands hold their targets weakly; the strong
 * references taken in perform and targetExists, and the command run by repeat, are handed to
 * releaseOnMain instead of being dropped on the worker thread.
 */
#include "app/menus/CommandManager.h"

#include "core/Observer.h"
#include "model/Application.h"
#include "model/Device.h"
#include "platform/menus/ActionTarget.h"
#include "platform/queues/DispatchQueue.h"
#include "platform/menus/MenuItem.h"

#include <algorithm>

namespace corvane {

namespace {

// Values held as std::any have no equality, so they are left out of matching.
bool isComparable(const CommandManager::Argument &argument)
{
    return !std::holds_alternative<std::any>(argument);
}

bool argumentsMatch(const std::optional<CommandManager::Argument> &a,
                    const std::optional<CommandManager::Argument> &b)
{
    // A missing or uncomparable argument on either side matches anything. A command with a
    // std::any argument therefore equals the same command with a QString argument, and the two
    // share one history slot.
    if (!a || !b || !isComparable(*a) || !isComparable(*b))
        return true;
    // Differing alternatives never match, so each std::get below always finds the type it expects.
    if (a->index() != b->index())
        return false;
    if (auto text = std::get_if<QString>(&*a))
        return *text == std::get<QString>(*b);
    if (auto url = std::get_if<QUrl>(&*a))
        return *url == std::get<QUrl>(*b);
    // The only alternative left is ObjectPtr, compared by pointer identity, not by content.
    return std::get<ObjectPtr>(*a) == std::get<ObjectPtr>(*b);
}

// The command being performed again on this thread, for the action it runs.
thread_local const CommandManager::Command *t_repeating = nullptr;

// Saves the previous slot value and restores it on exit, so a repeat performed inside another
// repeat on the same thread leaves the outer command marked afterwards.
class RepeatScope {
public:
    explicit RepeatScope(const CommandManager::Command &command) : m_previous(t_repeating)
    {
        t_repeating = &command;
    }
    ~RepeatScope() { t_repeating = m_previous; }
    RepeatScope(const RepeatScope &) = delete;
    RepeatScope &operator=(const RepeatScope &) = delete;

private:
    const CommandManager::Command *m_previous;
};

} // namespace

void CommandManager::Command::perform() const
{
    ObjectPtr live = loadTarget();
    if (!live)
        return;
    {
        // Only the invocation is inside the scope: actionRecord calls made by the action on this
        // thread see this command, and later ones do not.
        RepeatScope scope(*this);
        if (invoker) {
            invoker(live, object);
        } else if (auto actionTarget = std::dynamic_pointer_cast<ActionTarget>(live)) {
            // Only an ObjectPtr argument becomes the sender; text, URL or std::any arguments leave
            // it null.
            ObjectPtr sender;
            if (object)
                if (auto argument = std::get_if<ObjectPtr>(&*object))
                    sender = *argument;
            actionTarget->perform(selector, sender);
        }
    }
    // The target may be a menu that was dropped meanwhile.
    releaseOnMain(std::move(live));
}

bool CommandManager::Command::targetExists() const
{
    ObjectPtr live = loadTarget();
    bool exists = live != nullptr;
    // Being alive is not enough for applications and devices: an application counts only while
    // installed, and a device only while listed.
    if (const auto application = std::dynamic_pointer_cast<Application>(live))
        exists = application->isInstalled();
    else if (const auto device = std::dynamic_pointer_cast<Device>(live))
        exists = device->isListed();
    // The target may be a menu that was dropped meanwhile.
    releaseOnMain(std::move(live));
    return exists;
}

bool CommandManager::Command::operator==(const Command &other) const
{
    // Targets compare by what they point to now, so two commands whose targets have both expired
    // are equal on this term.
    return title == other.title && loadTarget() == other.loadTarget() &&
           selector == other.selector && argumentsMatch(object, other.object);
}

std::shared_ptr<CommandManager> CommandManager::shared()
{
    static const std::shared_ptr<CommandManager> manager = make();
    return manager;
}

std::shared_ptr<CommandManager> CommandManager::make()
{
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<CommandManager>(new CommandManager);
}

CommandManager::ActionRecord CommandManager::actionRecord(const ObjectPtr &sender)
{
    // Inside perform on this thread, the record carries the repeated command's own title and the
    // repeat flag, so recordAction leaves its history place alone.
    if (t_repeating)
        return {t_repeating->title, true};
    if (const auto item = std::dynamic_pointer_cast<MenuItem>(sender))
        return {item->title(), false};
    return {QStringLiteral("Unknown"), false};
}

void CommandManager::repeat(Command command)
{
    const auto queue =
        command.mainThreadOnly ? DispatchQueue::main() : DispatchQueue::userInitiated();
    queue->async([command = std::move(command)]() mutable {
        command.perform();
        // Its argument may be the last owner of a menu item.
        releaseOnMain(std::move(command));
    });
}

void CommandManager::recordAction(const ActionRecord &record, const ObjectPtr &target,
                                  const QString &selector, std::optional<Argument> object)
{
    if (!record.isRepeat)
        recordCommand(record.title, target, selector, std::move(object));
}

void CommandManager::recordCommand(Command command)
{
    // Entries leave the list outside the lock: their arguments may be the
    // last owners of menu items.
    std::vector<Command> before;
    bool changed = false;
    {
        std::lock_guard lock(m_mutex);
        // A full copy taken under the lock. After the lock it serves as the change check, and it
        // is the last owner of any erased entry, which is destroyed when it leaves scope.
        before = m_recentCommands;
        auto &list = m_recentCommands;
        // Searched from the newest end. std::next(equal).base() turns the reverse iterator into a
        // forward one at the same element.
        auto equal = std::find(list.rbegin(), list.rend(), command);
        if (equal != list.rend())
            list.erase(std::next(equal).base());
        else if (int(list.size()) >= capacity)
            list.erase(list.begin());
        list.push_back(std::move(command));
        // Compared through Command::operator==. [A,B,C] plus C stays [A,B,C] and posts nothing;
        // plus B it becomes [A,C,B] and posts.
        changed = !std::equal(before.begin(), before.end(), list.begin(), list.end());
    }
    if (changed)
        postNotification(historyDidChange, shared_from_this());
}

void CommandManager::recordCommand(const QString &title, const ObjectPtr &target,
                                   const QString &selector, std::optional<Argument> object)
{
    // No invoker and not main-thread only, so repeat performs it on the user-initiated queue
    // through ActionTarget.
    recordCommand(Command{title, target, selector, std::move(object), {}, false});
}

std::vector<CommandManager::Command> CommandManager::recentCommands() const
{
    std::lock_guard lock(m_mutex);
    return m_recentCommands;
}

std::optional<CommandManager::Command> CommandManager::newestLiveCommand() const
{
    // Works on a copy, so targetExists calls into devices and applications outside the lock.
    const auto commands = recentCommands();
    // Newest first; the first live entry wins.
    for (auto it = commands.rbegin(); it != commands.rend(); ++it)
        if (it->targetExists())
            return *it;
    return std::nullopt;
}

} // namespace corvane
