#pragma once

class QThread;

// The thread where the media module's players live and work: Qt Multimedia, its backend, the audio device watcher and
// the sinks are loaded there at the first sound and answer there, so that neither a load that waits for the disk nor
// a player's own set-up holds the main thread. The clip and cue players of the program talk to it by posting only.
// Started at the first sound; at the end of the application object it stops, the objects still on it deleted there.
// Main thread.
namespace SoundThread {
QThread *get();
}
