/*
 * Keeps one registry of observers per notification name, each keyed by a sequence number.
 * addObserver returns the shared registration, which is also the token for removeObserver. post
 * copies the matching registrations under the mutex, then runs each handler outside it, either at
 * once or on the registration's queue.
 */
#include "platform/notifications/NotificationCenter.h"

#include <QVarLengthArray>

#include <algorithm>

namespace corvane {

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Created on first use and never deleted, so it stays valid through static destruction.
    static auto *center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name,
                                                          const ObjectPtr &sender,
                                                          DispatchQueuePtr queue, Handler handler)
{
    auto token = std::make_shared<Registration>();
    token->m_name = name;
    token->m_sender = sender;
    // A null identity matches any object. Otherwise post compares addresses and checks that the
    // weak sender has not expired, so a new object at a freed address does not match.
    token->m_senderIdentity = sender.get();
    token->m_queue = std::move(queue);
    token->m_handler = std::move(handler);
    std::lock_guard lock(m_mutex);
    token->m_sequence = m_nextSequence++;
    m_registrations[name].emplace(token->m_sequence, token);
    return token;
}

void NotificationCenter::removeObserver(const Token &token)
{
    if (!token)
        return;
    // Cleared before the lock, so copies already taken by post, or queued, are skipped. A handler
    // already running is not waited for.
    token->m_active.store(false);
    std::lock_guard lock(m_mutex);
    auto bucket = m_registrations.find(token->m_name);
    if (bucket == m_registrations.end())
        return;
    auto it = bucket->find(token->m_sequence);
    // Erases only this registration, not another that has the same sequence.
    if (it != bucket->end() && it->second == token)
        bucket->erase(it);
    if (bucket->empty())
        m_registrations.erase(bucket);
}

void NotificationCenter::post(const QString &name, const ObjectPtr &object,
                              const QVariantMap &userInfo)
{
    // Mostly a few: kept on the stack, as a task posts for each item it works on.
    QVarLengthArray<Token, 8> matching;
    {
        std::lock_guard lock(m_mutex);
        const auto bucket = m_registrations.constFind(name);
        if (bucket == m_registrations.constEnd())
            return;
        for (const auto &[sequence, registration] : *bucket) {
            if (registration->m_senderIdentity && (registration->m_senderIdentity != object.get() ||
                                                   registration->m_sender.expired()))
                continue;
            matching.push_back(registration);
        }
    }
    const Notification notification{name, object, userInfo};
    for (const auto &registration : matching) {
        if (!registration->m_queue) {
            // Handlers run without the lock, so they may add observers, remove them or post.
            if (registration->isActive())
                registration->m_handler(notification);
            continue;
        }
        // The closure keeps the registration and a copy of the notification alive until the queue
        // runs it.
        registration->m_queue->async([registration, notification] {
            if (registration->isActive())
                registration->m_handler(notification);
        });
    }
}

int NotificationCenter::observerCount(const QString &name) const
{
    std::lock_guard lock(m_mutex);
    const auto bucket = m_registrations.constFind(name);
    return bucket == m_registrations.constEnd() ? 0 : int(bucket->size());
}

} // namespace corvane
