// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// A raw pseudo-terminal pair where the benchmark itself plays the sensor on
// the master side, so that it knows to the nanosecond when a reply's last
// byte went onto the line.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool IsOpen() const;
    QString SlavePath() const;
    // Waits up to timeoutMs for n bytes from the program; what came.
    QByteArray Read(int n, int timeoutMs);
    bool Write(const QByteArray& bytes);

private:
    int master_ = -1;
    int slave_ = -1;  // kept open so the pair survives the program reopening it
    QString slavePath_;
};
