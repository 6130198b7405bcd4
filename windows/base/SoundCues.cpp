/*
 * Plays the program's cues: play starts a compiled-in WAV clip through a QSoundEffect kept per
 * name and returns at once, while beep builds a sine tone in memory and waits in a local event
 * loop until an audio sink has played it. play keeps the clip it last started in playing_, so a
 * new cue cuts off the one before.
 */
#include "SoundCues.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QEventLoop>
#include <QFile>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <numbers>

void SoundCues::play(const QString& name) {
    // "#n" names clip n among the program's resources.
    if (!name.startsWith(u'#'))
        return;
    // "#3" becomes ":/sounds/3.wav"; a name whose file is not among the resources plays nothing.
    const QString path = QStringLiteral(":/sounds/%1.wav").arg(name.mid(1));
    if (!QFile::exists(path))
        return;
    if (playing_)
        playing_->stop();
    playing_ = nullptr;
    if (QMediaDevices::audioOutputs().isEmpty())
        return;
    // operator[] adds an empty entry on first use; the clip created here is a child of this object
    // and is reused by later calls with the same name.
    QSoundEffect*& clip = clips_[name];
    if (!clip) {
        clip = new QSoundEffect(this);
        clip->setSource(QUrl(QStringLiteral("qrc") + path));
    }
    clip->play();
    playing_ = clip;
}

void SoundCues::beep(int frequency, int milliseconds) {
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return;

    // The tone, with 5 ms ramps at both ends so it starts and stops without a click.
    const int samples = 44100 * milliseconds / 1000;
    // Worked: a 100 ms tone has 4410 samples and a 220-sample ramp, so sample 110 has envelope 0.5
    // and samples 220 to 4189 play at the full 0.4 of the 16-bit range.
    const int ramp = 44100 * 5 / 1000;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < samples; ++i) {
        const double envelope = std::min({1.0, double(i) / ramp, double(samples - 1 - i) / ramp});
        const double phase = 2 * std::numbers::pi * frequency * i / 44100.0;
        out[i] = qint16(std::lround(0.4 * 32767 * envelope * std::sin(phase)));
    }
    QBuffer buffer(&pcm);
    buffer.open(QIODevice::ReadOnly);
    // Declared after pcm and buffer, so the sink is destroyed before the data it reads.
    QAudioSink sink(device, format);
    QEventLoop wait;
    connect(&sink, &QAudioSink::stateChanged, &wait, [&](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState)
            wait.quit();
    });
    // However the device behaves, the wait ends shortly after the tone's length.
    QTimer::singleShot(milliseconds + 300, &wait, &QEventLoop::quit);
    sink.start(&buffer);
    // A sink that failed to start is already stopped; waiting then would only last until the
    // timeout.
    if (sink.state() != QAudio::StoppedState)
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    sink.stop();
}
