#pragma once
// Makes a folder read-only for this process until destroyed: a read-only
// bind mount for root (whom file modes do not stop), the file mode
// otherwise.  ok() is false where neither can be had (root in a container
// that may not mount); the caller skips then.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <unistd.h>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString dir) : m_dir(std::move(dir))
    {
        if (::geteuid() != 0) {
            m_ok = QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            m_mode = true;
            return;
        }
        m_mounted = run("mount", {"--bind", m_dir, m_dir});
        m_ok = m_mounted && run("mount", {"-o", "remount,ro,bind", m_dir});
    }
    ~ReadOnlyFolder()
    {
        if (m_mode)
            QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (m_mounted)
            run("umount", {m_dir});
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool ok() const { return m_ok; }

private:
    static bool run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QString m_dir;
    bool m_ok = false;
    bool m_mounted = false;
    bool m_mode = false;
};
