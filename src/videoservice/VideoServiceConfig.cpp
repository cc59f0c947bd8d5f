#include "VideoServiceConfig.h"

#include <QHostAddress>

namespace vantelo {

QUrl TVideoServiceConfig::DefaultAuthUrl() { return QUrl("https://accounts.google.com/o/oauth2/v2/auth"); }
QUrl TVideoServiceConfig::DefaultTokenUrl() { return QUrl("https://oauth2.googleapis.com/token"); }
QUrl TVideoServiceConfig::DefaultApiBase() { return QUrl("https://www.googleapis.com/youtube/v3"); }
QUrl TVideoServiceConfig::DefaultUploadBase() { return QUrl("https://www.googleapis.com/upload/youtube/v3"); }

bool IsAllowedServiceUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https")
        return true;
    if (scheme != "http")
        return false;
    QHostAddress address;
    // Only literal loopback addresses: a name could resolve anywhere.
    return address.setAddress(url.host()) && address.isLoopback();
}

bool SameOrigin(const QUrl& a, const QUrl& b)
{
    const auto port = [](const QUrl& u) { return u.port(u.scheme().toLower() == "https" ? 443 : 80); };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

}  // namespace vantelo
