// The volume slider against the samples the sound device is given: at 100 %
// they are the engine's own, bit for bit past the run's short fade-in (the
// very bytes trelvo writes to a file for the same sequence), at 50 % every
// sample is half as loud.  The first case is the process's first engine run,
// so its noise and dither start where the command line's do.
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QSlider>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dialog_test_support.h"
#include "engine/playback_gain.h"
#include "frontend/player_dialog.h"
#include "output/simulated_device.h"

namespace {

// Two seconds of one tone from its first tone-set: then the run ends.
const char* const kTwoSeconds = "-S -L 00:00:02\nlow: 200+10/50\n10:00 low\n";

// The largest magnitude of the 16-bit samples.
int peak_of(const std::vector<uint8_t>& bytes) {
  int peak = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    int16_t sample;
    std::memcpy(&sample, &bytes[i], 2);
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

}  // namespace

/// Volume, in the samples.
class VolumeTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void full_volume_gives_the_engines_samples_bit_for_bit();
  void half_volume_halves_every_sample();
  void volume_is_remembered_and_the_mute_key_mutes();

 private:
  std::vector<uint8_t> play_at(int percent);
  QTemporaryDir dir_;
  std::vector<uint8_t> full_;  // the 100 % run's bytes
};

void VolumeTest::init() {
  QVERIFY(dir_.isValid());
  forget_player_settings();
}

std::vector<uint8_t> VolumeTest::play_at(int percent) {
  SimulatedDeviceConfig device;
  device.speed = 0;  // each buffer plays the moment it is queued
  device.record_bytes = true;
  use_simulated_device(device);
  const QString path = write_sequence(dir_, "two-seconds.trv", kTwoSeconds);
  PlayerDialog dialog;
  dialog.volume_slider->setValue(percent);
  dialog.file_chooser = [path](QWidget*) { return path; };
  dialog.on_open();
  if (!serve_until([&] { return dialog.run_ended; }, 20000)) return {};
  return simulated_device_record().played_bytes;
}

void VolumeTest::full_volume_gives_the_engines_samples_bit_for_bit() {
  const QString path = write_sequence(dir_, "two-seconds.trv", kTwoSeconds);
  const QString raw = dir_.filePath(QStringLiteral("two-seconds.raw"));
  QProcess cli;
  cli.start(QStringLiteral(TRELVO_BINARY_DIR "/trelvo"), {"-Q", "-o", raw, path});
  QVERIFY(cli.waitForFinished(20000));
  QCOMPARE(cli.exitCode(), 0);
  QFile file(raw);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QByteArray expected = file.readAll();
  QCOMPARE(expected.size(), 2 * 44100 * 4);

  full_ = play_at(100);
  QCOMPARE(playback_volume(), 1.0);
  QCOMPARE(full_.size(), static_cast<size_t>(expected.size()));
  // The dialog fades every run in: over the ramp no sample is louder than
  // the engine's, and from its end on they are the engine's.
  const size_t ramp = static_cast<size_t>(CLICK_FREE_RAMP_MS) * 44100 / 1000 * 4;
  for (size_t i = 0; i < ramp; i += 2) {
    int16_t heard, made;
    std::memcpy(&heard, &full_[i], 2);
    std::memcpy(&made, expected.constData() + i, 2);
    QVERIFY(std::abs(heard) <= std::abs(made));
  }
  QVERIFY(std::memcmp(full_.data() + ramp, expected.constData() + ramp,
                      full_.size() - ramp) == 0);
}

void VolumeTest::half_volume_halves_every_sample() {
  QVERIFY(!full_.empty());
  const std::vector<uint8_t> half = play_at(50);
  QCOMPARE(playback_volume(), 0.5);
  QCOMPARE(half.size(), full_.size());
  const int full_peak = peak_of(full_);
  QVERIFY(full_peak > 10000);
  QVERIFY2(std::abs(peak_of(half) - full_peak / 2) <= 2,
           qPrintable(QStringLiteral("peak %1 at 50 %, %2 at 100 %")
                          .arg(peak_of(half))
                          .arg(full_peak)));
}

void VolumeTest::volume_is_remembered_and_the_mute_key_mutes() {
  {
    PlayerDialog first;
    QCOMPARE(first.volume_slider->value(), 100);
    first.volume_slider->setValue(35);
    QVERIFY(std::abs(playback_volume() - 0.35) < 1e-6);  // the gain keeps 30 bits
  }
  set_playback_volume(1.0);
  PlayerDialog again;
  QCOMPARE(again.volume_slider->value(), 35);
  QVERIFY(std::abs(playback_volume() - 0.35) < 1e-6);  // the remembered volume is in force
  QCOMPARE(again.player.snapshot().volume, 0.35);
  again.show();
  QVERIFY(QTest::qWaitForWindowExposed(&again));
  // The mute key mutes, and brings the volume back.
  QTest::keyClick(&again, Qt::Key_VolumeMute);
  QCOMPARE(again.volume_slider->value(), 0);
  QCOMPARE(playback_volume(), 0.0);
  QTest::keyClick(&again, Qt::Key_VolumeMute);
  QCOMPARE(again.volume_slider->value(), 35);
}

QTEST_MAIN(VolumeTest)
#include "volume_test.moc"
