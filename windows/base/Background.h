#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

// Runs `work` on `pool` and hands its result to `done` on the main thread: the value, or
// nothing and the message of the exception it threw. Nothing is handed over when `context` is
// gone by then (the window asking was closed), so a slow answer never reaches a dead window.
template <class T>
void RunInBackground(QThreadPool* pool, QObject* context, std::function<T()> work,
                     std::function<void(std::optional<T>, QString)> done) {
    pool->start([context = QPointer<QObject>(context), work = std::move(work),
                 done = std::move(done)]() mutable {
        std::optional<T> value;
        QString error;
        try {
            value = work();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [context, done = std::move(done), value = std::move(value), error]() mutable {
                if (context)
                    done(std::move(value), error);
            },
            Qt::QueuedConnection);
    });
}
