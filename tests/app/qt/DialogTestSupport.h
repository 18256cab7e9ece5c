#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace corvane::test {

// Runs `answer` on the next modal dialog once it shows.
inline void whenModalShows(std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        }
    });
    timer->start();
}

} // namespace corvane::test
