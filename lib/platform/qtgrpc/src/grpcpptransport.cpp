/*
 * Builds one grpc++ channel and generic stub per transport from the server URI and channel
 * options, then starts each call as a GrpcCallReactor tied to the operation's link. A bad URI
 * leaves the stub null and keeps the reason in setupError, so each later start fails its operation
 * with Unavailable instead of reaching the network. Merged metadata is checked before a reactor is
 * made; when it is refused, the operation's failure is already queued.
 */
#include "grpcpptransport.h"

#include "grpccallreactor.h"

#include <QSslCertificate>
#include <QSslKey>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace {
// Concatenates each certificate's PEM text in list order; an empty list gives an empty string.
std::string toPem(const QList<QSslCertificate>& certificates)
{
    std::string pem;
    for (const QSslCertificate& certificate : certificates)
        pem += certificate.toPem().toStdString();
    return pem;
}
} // namespace

GrpcppTransport::GrpcppTransport(const QUrl& uri, const QGrpcChannelOptions& channelOptions)
    : options(channelOptions)
{
    if (const auto error = uriError(uri)) {
        setupError = *error;
        return;
    }
    std::shared_ptr<grpc::ChannelCredentials> credentials;
    if (uri.scheme() == QLatin1String("https")) {
        grpc::SslCredentialsOptions ssl;
        if (const auto configuration = options.sslConfiguration()) {
            ssl.pem_root_certs = toPem(configuration->caCertificates());
            // The key and chain are set only when present, so a configuration with just trusted
            // authorities gives TLS without a client certificate.
            if (!configuration->privateKey().isNull())
                ssl.pem_private_key = configuration->privateKey().toPem().toStdString();
            // With no chain configured, the single local certificate is sent as the chain.
            if (!configuration->localCertificate().isNull())
                ssl.pem_cert_chain = toPem(configuration->localCertificateChain().isEmpty()
                                               ? QList<QSslCertificate>{configuration->localCertificate()}
                                               : configuration->localCertificateChain());
        }
        credentials = grpc::SslCredentials(ssl);
    } else {
        credentials = grpc::InsecureChannelCredentials();
    }
    // IPv6 literals are bracketed so the port separator stays unambiguous: host ::1 with port
    // 50051 gives the target [::1]:50051.
    const QString host = uri.host().contains(u':') ? u'[' + uri.host() + u']' : uri.host();
    const std::string target = QStringLiteral("%1:%2").arg(host).arg(uri.port()).toStdString();
    grpc::ChannelArguments arguments;
    // Caps each response at the same maxReceiveMessageSize that the network transport checks
    // itself.
    arguments.SetMaxReceiveMessageSize(maxReceiveMessageSize);
    channel = grpc::CreateCustomChannel(target, credentials, arguments);
    stub = std::make_unique<grpc::GenericStub>(channel);
}

void GrpcppTransport::start(QGrpcOperation* operation, const QByteArray& path, const QByteArray& request,
                            const QGrpcCallOptions& callOptions)
{
    // Without a stub the setup failed; the failure is queued through the link, so the operation
    // gets onFinished after start returns.
    if (!stub) {
        failLater(operation, QtGrpc::StatusCode::Unavailable, setupError);
        return;
    }
    const auto metadata = callMetadata(operation, options, callOptions);
    if (!metadata)
        return;
    auto* reactor = new GrpcCallReactor(linkOf(operation), isUnary(operation)); // deletes itself when the call is done
    reactor->start(*stub, path.toStdString(), request, callDeadline(options, callOptions), *metadata);
}
