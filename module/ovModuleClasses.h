// The classes built so far behind the component rows, one line per row
// (see ovModuleFactory.h). Rows not named here are registered with a
// factory that answers NS_ERROR_NOT_IMPLEMENTED.
#ifndef OV_MODULE_OVMODULECLASSES_H_
#define OV_MODULE_OVMODULECLASSES_H_

#include "module/ovModuleFactory.h"

// Logging and profiling.
#include "core/src/ovLoggingFactories.h"
OV_MODULE_FACTORY(0, ovLoggingServiceConstructor)
OV_MODULE_FACTORY(1, ovProfilingServiceConstructor)
OV_MODULE_FACTORY(11, ovDebugLoggerConstructor)
OV_MODULE_FACTORY(16, ovLogServiceConstructor)
OV_MODULE_FACTORY(17, ovLogStartupConstructor)

// Scheduling services.
#include "core/src/ovSchedulingConstructors.h"
OV_MODULE_FACTORY(23, ovTimerConstructor)
OV_MODULE_FACTORY(28, ovBackgroundThreadPoolConstructor)
OV_MODULE_FACTORY(29, ovBackgroundProcessRunnerConstructor)

// Files, directories, MIME types and the version.
#include "core/src/ovFileFactories.h"
OV_MODULE_FACTORY(12, ovDirectoryProviderConstructor)
OV_MODULE_FACTORY(13, ovFileCounterConstructor)
OV_MODULE_FACTORY(14, ovFileHelperConstructor)
OV_MODULE_FACTORY_WITH_HOOKS(40, ovMIMEServiceConstructor, ovMIMEService)
OV_MODULE_FACTORY(41, ovVersionConstructor)
OV_MODULE_FACTORY(44, ovFileLoaderConstructor)
OV_MODULE_FACTORY(45, ovFileLoaderServiceConstructor)
OV_MODULE_FACTORY_WITH_HOOKS(235, ovApplicationConstructor, ovApplication)

// Core values.
#include "core/src/ovCoreValueConstructors.h"
OV_MODULE_FACTORY(5, ovBase64UtilsConstructor)
OV_MODULE_FACTORY(7, ovBencodedDictionaryMutableConstructor)
OV_MODULE_FACTORY(8, ovBencodedListMutableConstructor)
OV_MODULE_FACTORY(10, ovDateTimeConstructor)
OV_MODULE_FACTORY(15, ovLexicalAnalyzerConstructor)
OV_MODULE_FACTORY(30, ovHexConverterConstructor)

// Core data types.
#include "core/src/ovCoreDataConstructors.h"
OV_MODULE_FACTORY(2, ovAutoLockWrapperConstructor)
OV_MODULE_FACTORY(3, ovAppendingEnumeratorConstructor)
OV_MODULE_FACTORY(4, ovArrayThreadsafeConstructor)
OV_MODULE_FACTORY(6, ovBasicTypeConverterServiceConstructor)
OV_MODULE_FACTORY(9, ovBitmapConstructor)
OV_MODULE_FACTORY(18, ovMutablePropertyBagConstructor)
OV_MODULE_FACTORY(19, ovPropertySetterConstructor)
OV_MODULE_FACTORY(20, ovPropertyGetterConstructor)
OV_MODULE_FACTORY(21, ovSingleElementEnumeratorConstructor)
OV_MODULE_FACTORY(22, ovStringOutputStreamConstructor)
OV_MODULE_FACTORY(24, ovVariantUtilsConstructor)
OV_MODULE_FACTORY(25, ovRandomGeneratorConstructor)
OV_MODULE_FACTORY(26, ovBinaryStorageConstructor)
OV_MODULE_FACTORY(27, ovUserNameUtilConstructor)
OV_MODULE_FACTORY(32, ovWeakReferenceEnumeratorConstructor)
OV_MODULE_FACTORY(33, ovThreadsafeVariantConstructor)
OV_MODULE_FACTORY(34, ovReferenceIndicatorConstructor)
OV_MODULE_FACTORY(35, ovQueueConstructor)
OV_MODULE_FACTORY(37, ovHashedQueueConstructor)

// Certificates, requests, keys, digests and secured random bytes.
#include "security/src/ovSecurityConstructors.h"
OV_MODULE_FACTORY(46, ovCertificationUtilConstructor)
OV_MODULE_FACTORY(51, ovCertificateConstructor)
OV_MODULE_FACTORY(52, ovCertificateRequestConstructor)
OV_MODULE_FACTORY(54, ovPublicKeyConstructor)
OV_MODULE_FACTORY(55, ovPrivateKeyConstructor)
OV_MODULE_FACTORY(59, ovSecuredRandomGeneratorConstructor)
OV_MODULE_FACTORY(60, ovHashUtilConstructor)
// Credentials, signatures, encryption streams, trust and the peer banner.
#include "security/src/ovCryptoConstructors.h"
OV_MODULE_FACTORY(47, ovUserCredentialsConstructor)
OV_MODULE_FACTORY(48, ovSignUtilConstructor)
OV_MODULE_FACTORY(49, ovAsymetricDecryptionStreamConstructor)
OV_MODULE_FACTORY(50, ovAsymetricEncryptionStreamConstructor)
OV_MODULE_FACTORY(53, ovPeerBannerConstructor)
OV_MODULE_FACTORY(56, ovSymetricKeyConstructor)
OV_MODULE_FACTORY(57, ovSymetricDecryptionStreamConstructor)
OV_MODULE_FACTORY(58, ovSymetricEncryptionStreamConstructor)
OV_MODULE_FACTORY(61, ovInternalPasswordPromptConstructor)
OV_MODULE_FACTORY(62, ovTrustDomainManagerConstructor)
// Stream synchronizers and hook, text converters, deflate and the zip writer.
#include "core/src/ovDeflateConverter.h"
#include "core/src/ovInputStreamHook.h"
#include "core/src/ovInputStreamSynchronizer.h"
#include "core/src/ovOutputStreamSynchronizer.h"
#include "core/src/ovQuotedPrintableConverter.h"
#include "core/src/ovTXTToHTMLConv.h"
#include "core/src/ovUTF8Utils.h"
#include "core/src/ovZipWriter.h"
OV_MODULE_CLASS(31, ovInputStreamHook)
OV_MODULE_CLASS(36, ovQuotedPrintableConverter)
OV_MODULE_CLASS(38, ovOutputStreamSynchronizer)
OV_MODULE_CLASS(39, ovInputStreamSynchronizer)
OV_MODULE_CLASS(42, ovTXTToHTMLConv)
OV_MODULE_CLASS(43, ovUTF8Utils)
OV_MODULE_CLASS(226, ovDeflateConverter)
OV_MODULE_CLASS(227, ovZipWriter)

// The start-up chain.
#include "peer/startup/ovPeerStartupConstructor.h"
OV_MODULE_FACTORY(163, ovPeerStartupConstructor)
#include "peer/registration/ovRegistrationClientService.h"
OV_MODULE_CLASS(148, ovRegistrationClientService)
#include "peer/registration/ovAccountRestoreClientService.h"
OV_MODULE_CLASS(145, ovAccountRestoreClientService)
#include "peer/offline/ovOfflineClientService.h"
OV_MODULE_CLASS(150, ovOfflineClientService)
#include "peer/online/ovOnlineService.h"
OV_MODULE_CLASS(151, ovOnlineService)
#include "peer/online/ovStandByDetector.h"
OV_MODULE_CLASS(162, ovStandByDetector)
#include "peer/contacts/ovPeerAdapter.h"
OV_MODULE_CLASS(147, ovPeerAdapter)
#include "peer/presence/ovPresenceService.h"
OV_MODULE_CLASS(152, ovPresenceService)
#include "peer/contacts/ovPeerRelationService.h"
OV_MODULE_CLASS(153, ovPeerRelationService)
#include "peer/contacts/ovInviteClientService.h"
OV_MODULE_CLASS(154, ovInviteClientService)
#include "peer/contacts/ovAddContactClientService.h"
OV_MODULE_CLASS(144, ovAddContactClientService)
#include "peer/contacts/ovAddContactUtil.h"
OV_MODULE_CLASS(155, ovAddContactUtil)
// Resource sharing.
#include "peer/share/ovResourceShareService.h"
OV_MODULE_CLASS(149, ovResourceShareService)
#include "peer/share/ovResourceShareConfirmationService.h"
OV_MODULE_CLASS(157, ovResourceShareConfirmationService)
// Sharing: the share queue and the URI importers.
#include "peer/share/ovUriShareService.h"
OV_MODULE_CLASS(156, ovUriShareService)
#include "peer/share/ovOvelandiUriImporter.h"
OV_MODULE_CLASS(143, ovOvelandiUriImporter)
#include "peer/share/ovFileUriImporter.h"
OV_MODULE_CLASS(146, ovFileUriImporter)
// Sharing: the transfer lists and their texts.
#include "peer/share/ovTransferViewUtil.h"
OV_MODULE_CLASS(160, ovTransferViewUtil)
#include "peer/share/ovTransferDownloadDataSource.h"
OV_MODULE_CLASS(158, ovTransferDownloadDataSource)
#include "peer/share/ovTransferUploadDataSource.h"
OV_MODULE_CLASS(159, ovTransferUploadDataSource)
// Contact import.
#include "peer/thunderbird/ovThunderbirdContactSource.h"
OV_MODULE_CLASS(161, ovThunderbirdContactSource)
#include "peer/outlook/ovOutlookContactSource.h"
OV_MODULE_CLASS(169, ovOutlookContactSource)
// Chat: messages, history and the command-link scheme.
#include "chat/src/ovChatMessage.h"
OV_MODULE_CLASS(165, ovChatMessage)
#include "chat/src/ovChatHistory.h"
OV_MODULE_CLASS(164, ovChatHistory)
#include "chat/src/ovChatCommandLinkHandler.h"
OV_MODULE_CLASS(168, ovChatCommandLinkHandler)

// Network foundation.
#include "network/core/src/ovIPAddress.h"
#include "network/core/src/ovPeerIdentification.h"
OV_MODULE_CLASS(69, ovIPAddress)
OV_MODULE_CLASS(75, ovPeerIdentification)
#include "network/core/src/ovHostInfoService.h"
OV_MODULE_CLASS(73, ovHostInfoService)
#include "network/core/src/ovBufferedAsyncInputStream.h"
#include "network/core/src/ovBufferedAsyncOutputStream.h"
OV_MODULE_CLASS(71, ovBufferedAsyncInputStream)
OV_MODULE_CLASS(72, ovBufferedAsyncOutputStream)
#include "network/core/src/ovSocketTransport.h"
OV_MODULE_CLASS(66, ovSocketTransport)
#include "network/core/src/ovBinaryPacketProtocol.h"
OV_MODULE_CLASS(70, ovBinaryPacketProtocol)
#include "network/core/src/ovSocketTransportRegistry.h"
#include "network/core/src/ovSocketTransportSnapshot.h"
OV_MODULE_CLASS(67, ovSocketTransportRegistry)
OV_MODULE_CLASS(68, ovSocketTransportSnapshot)
#include "network/core/src/ovProtocolServer.h"
OV_MODULE_CLASS(65, ovProtocolServer)
#include "network/context/src/ovConnectionManager.h"
OV_MODULE_CLASS(63, ovConnectionManager)
#include "network/context/src/ovNetworkContext.h"
OV_MODULE_CLASS(64, ovNetworkContext)
#include "network/context/src/ovProxyInfoService.h"
OV_MODULE_CLASS(78, ovProxyInfoService)
#include "network/core/src/ovHostInfoServiceResolverClient.h"
OV_MODULE_CLASS(76, ovHostInfoServiceResolverClient)
OV_MODULE_CLASS(77, ovHostInfoServiceResolverClient)
#include "network/core/src/ovHubInfoClientService.h"
OV_MODULE_CLASS(74, ovHubInfoClientService)
#include "network/core/src/ovHostVersionService.h"
OV_MODULE_CLASS(79, ovHostVersionService)
#include "network/core/src/ovFeaturesClientService.h"
OV_MODULE_CLASS(80, ovFeaturesClientService)
#include "network/throttle/src/ovDRRService.h"
OV_MODULE_CLASS(92, ovDRRService)
// Speed meter and HTTP.
#include "network/throttle/src/ovSpeedMeter.h"
OV_MODULE_CLASS(93, ovSpeedMeter)
#include "http/src/ovHttpServer.h"
#include "http/src/ovHttpServerChannel.h"
#include "http/src/ovHttpServerEventSink.h"
#include "http/src/ovHttpClientChannel.h"
OV_MODULE_CLASS(96, ovHttpServerChannel)
OV_MODULE_CLASS(97, ovHttpServerEventSink)
OV_MODULE_CLASS(98, ovHttpServer)
OV_MODULE_CLASS(99, ovHttpClientChannel)

// Reachability: STUN NAT discovery and the netstate test.
#include "stun/discovery/ovStunClientService.h"
OV_MODULE_CLASS(95, ovStunClientService)
#include "netstate/src/ovNetStateService.h"
OV_MODULE_CLASS(94, ovNetStateService)
// Router port mappings: the Linux engine stands in the Windows engine's row.
#include "upnp/enginelinux/ovUPnPLinuxEngine.h"
OV_MODULE_CLASS(170, ovUPnPLinuxEngine)
#include "upnp/src/ovUPnPService.h"
OV_MODULE_CLASS(171, ovUPnPService)

// MFP transport.
#include "p2p/mfp/base/ovMFPConfig.h"
OV_MODULE_CLASS(172, ovMFPConfig)
#include "p2p/mfp/base/ovMFPConnectionMechanism.h"
OV_MODULE_CLASS(173, ovMFPConnectionMechanism)
#include "p2p/mfp/crypto/ovMFPCryptoCallback.h"
OV_MODULE_CLASS(174, ovMFPCryptoCallback)
#include "p2p/mfp/base/ovMFPListenSocketService.h"
OV_MODULE_CLASS(175, ovMFPListenSocketService)
#include "p2p/mfp/base/ovMFPPollingLoop.h"
OV_MODULE_CLASS(179, ovMFPPollingLoop)
#include "p2p/mfp/base/ovMFPService.h"
OV_MODULE_CLASS(180, ovMFPService)
#include "p2p/mfp/base/ovMFPSocketWrapper.h"
OV_MODULE_CLASS(181, ovMFPSocketWrapper)
#include "p2p/mfp/base/ovMFPStartup.h"
OV_MODULE_CLASS(182, ovMFPStartup)
#include "p2p/mfp/mediating/ovMFPMediatingHello.h"
OV_MODULE_CLASS(176, ovMFPMediatingHello)
#include "p2p/mfp/mediating/ovMFPMediatingProtocol.h"
OV_MODULE_CLASS(177, ovMFPMediatingProtocol)
#include "p2p/mfp/mediating/ovMFPMediatingService.h"
OV_MODULE_CLASS(178, ovMFPMediatingService)

// TCP transport.
#include "p2p/tcp/base/ovFileDescWrapper.h"
OV_MODULE_CLASS(191, ovFileDescWrapper)
#include "p2p/tcp/base/ovTcpListenSocket.h"
OV_MODULE_CLASS(189, ovTcpListenSocket)
#include "p2p/tcp/base/ovTcpStartup.h"
OV_MODULE_CLASS(199, ovTcpStartup)
#include "p2p/tcp/ssl/ovSSLServer.h"
OV_MODULE_CLASS(190, ovSSLServer)
#include "p2p/tcp/ssl/ovDefaultTcpConfigurator.h"
OV_MODULE_CLASS(196, ovDefaultTcpConfigurator)
#include "p2p/tcp/direct/ovDirectConnectionMechanism.h"
OV_MODULE_CLASS(183, ovDirectConnectionMechanism)
#include "p2p/tcp/direct/ovAutomaticConnectionMechanism.h"
OV_MODULE_CLASS(185, ovAutomaticConnectionMechanism)
#include "p2p/tcp/smux/ovMultiplexorConnectionMechanism.h"
OV_MODULE_CLASS(186, ovMultiplexorConnectionMechanism)
#include "p2p/tcp/direct/ovUdpSocketProvider.h"
OV_MODULE_CLASS(188, ovUdpSocketProvider)
#include "p2p/tcp/direct/ovDirectConnectionQueuingService.h"
OV_MODULE_CLASS(198, ovDirectConnectionQueuingService)
#include "p2p/tcp/httpproxy/ovHTTPProxyConnectionMechanism.h"
OV_MODULE_CLASS(195, ovHTTPProxyConnectionMechanism)
#include "p2p/tcp/httpproxy/ovHTTPProxyService.h"
OV_MODULE_CLASS(197, ovHTTPProxyService)
#include "p2p/tcp/callback/ovCallbackConnectionMechanism.h"
OV_MODULE_CLASS(184, ovCallbackConnectionMechanism)
#include "p2p/tcp/callback/ovCallbackService.h"
OV_MODULE_CLASS(187, ovCallbackService)
#include "p2p/tcp/relay/ovRelayConnectionMechanism.h"
OV_MODULE_CLASS(192, ovRelayConnectionMechanism)
#include "p2p/tcp/relay/ovRelayUnit.h"
OV_MODULE_CLASS(193, ovRelayUnit)
#include "p2p/tcp/relay/ovRelayServerService.h"
OV_MODULE_CLASS(194, ovRelayServerService)

// File data: validity maps.
#include "file/src/ovDataValidity.h"
OV_MODULE_CLASS(214, ovDataValidity)
// File data: the file cache creator.
#include "file/src/ovFileCacheCreator.h"
OV_MODULE_CLASS(216, ovFileCacheCreator)

// Typed XML: documents, SAX parser, schema cache, utilities and bags,
// text reader and writer, signatures.
#include "xml/base/src/ovXmlConstructors.h"
OV_MODULE_FACTORY(202, ovXmlDocumentConstructor)
OV_MODULE_FACTORY(203, ovSAXParserConstructor)
OV_MODULE_FACTORY(204, ovXmlSchemaCacheConstructor)
OV_MODULE_FACTORY(205, ovSchemaPropertyBagConstructor)
OV_MODULE_FACTORY(206, ovSchemaPropertyEnumeratorConstructor)
OV_MODULE_FACTORY(207, ovXmlSchemaUtilsConstructor)
OV_MODULE_FACTORY(208, ovXmlTextReaderConstructor)
OV_MODULE_FACTORY(209, ovXmlTextWriterConstructor)
OV_MODULE_FACTORY(210, ovXmlSignerConstructor)

// RELAX NG grammars: the proxy schema service and the loader.
#include "xml/relaxng/src/ovRelaxNgConstructors.h"
OV_MODULE_FACTORY(200, ovProxySchemaServiceConstructor)
OV_MODULE_FACTORY(201, ovRelaxNgLoaderConstructor)

// File data: the file stream opener, the stream multiplexors and the
// multiplexed opener.
#include "file/src/ovFileStreamOpener.h"
#include "file/src/ovInputFileStreamMultiplexor.h"
#include "file/src/ovMultiplexedStreamOpener.h"
#include "file/src/ovOutputFileStreamMultiplexor.h"
OV_MODULE_CLASS(218, ovFileStreamOpener)
OV_MODULE_CLASS(221, ovInputFileStreamMultiplexor)
OV_MODULE_CLASS(222, ovOutputFileStreamMultiplexor)
OV_MODULE_CLASS(223, ovMultiplexedStreamOpener)
// The resource model.
#include "resource/src/ovResourceConstructors.h"
OV_MODULE_FACTORY(102, ovHashedResourceArrayConstructor)
OV_MODULE_FACTORY(103, ovResourceAdapterConstructor)
OV_MODULE_FACTORY(104, ovResourceDescManagerConstructor)
OV_MODULE_FACTORY(105, ovResourceFactoryConstructor)
OV_MODULE_FACTORY(106, ovResourceIdGeneratorConstructor)
OV_MODULE_FACTORY(108, ovResourceListAdapterConstructor)
OV_MODULE_FACTORY(110, ovResourceQueryConstructor)
OV_MODULE_FACTORY(112, ovResourceListEnumeratorConstructor)
#include "resource/src/ovResourceItemQuery.h"
#include "resource/src/ovResourceListQuery.h"
#include "resource/src/ovResourceSignerVerifier.h"
OV_MODULE_CLASS(107, ovResourceItemQuery)
OV_MODULE_CLASS(109, ovResourceListQuery)
OV_MODULE_CLASS(111, ovResourceSignerVerifier)
// The resource database.
#include "database/src/ovDatabaseConstructors.h"
#include "database/src/ovBackgroundUnpersister.h"
OV_MODULE_CLASS(113, ovBackgroundUnpersister)
OV_MODULE_FACTORY(114, ovDatabaseDataSourceConstructor)
OV_MODULE_FACTORY(115, ovDatabaseFileImporterConstructor)
#include "database/src/ovDatabaseService.h"
OV_MODULE_CLASS(116, ovDatabaseService)
#include "database/src/ovRDFDataSource.h"
OV_MODULE_CLASS(117, ovRDFDataSource)

// File data: pictures (FreeImage), audio and video files (FFmpeg).
#include "file/src/ovAudio.h"
#include "file/src/ovImage.h"
#include "file/src/ovVideo.h"
OV_MODULE_CLASS(211, ovAudio)
OV_MODULE_CLASS(219, ovImage)
OV_MODULE_CLASS(224, ovVideo)
// The adapters of the file and media types.
#include "file/src/ovAudioAdapter.h"
#include "file/src/ovFileAdapter.h"
#include "file/src/ovFileListAdapter.h"
#include "file/src/ovImageAdapter.h"
#include "file/src/ovVideoAdapter.h"
OV_MODULE_CLASS(212, ovAudioAdapter)
OV_MODULE_CLASS(213, ovFileAdapter)
OV_MODULE_CLASS(217, ovFileListAdapter)
OV_MODULE_CLASS(220, ovImageAdapter)
OV_MODULE_CLASS(225, ovVideoAdapter)
// File data: the file importer.
#include "file/src/ovFileImporter.h"
OV_MODULE_CLASS(215, ovFileImporter)

// Sessions: XML packets, packet filters and the XML stream.
#include "network/session/src/ovSessionConstructors.h"
OV_MODULE_FACTORY(83, ovXmlPacketSignerConstructor)
OV_MODULE_FACTORY(84, ovAsyncPacketReceiveListenerConstructor)
OV_MODULE_FACTORY(85, ovNamespacePacketFilterConstructor)
OV_MODULE_FACTORY(86, ovPacketIdFilterConstructor)
OV_MODULE_FACTORY(88, ovRawPacketFilterConstructor)
OV_MODULE_FACTORY(89, ovSessionServiceConstructor)
OV_MODULE_FACTORY(90, ovXmlPacketConstructor)
OV_MODULE_FACTORY(100, ovXmppProtocolFactoryConstructor)
#include "network/session/src/ovSessionStartup.h"
#include "network/session/src/ovXmppStartup.h"
OV_MODULE_CLASS(91, ovSessionStartup)
OV_MODULE_CLASS(101, ovXmppStartup)
#include "network/session/src/ovPacketChannelService.h"
OV_MODULE_CLASS(87, ovPacketChannelService)
#include "network/session/src/ovMulticastSender.h"
#include "network/session/src/ovMulticastService.h"
OV_MODULE_CLASS(81, ovMulticastSender)
OV_MODULE_CLASS(82, ovMulticastService)
#include "network/session/src/ovResourceDistributionService.h"
OV_MODULE_CLASS(118, ovResourceDistributionService)

// Data transfer: the protocol registrar, the data appender and the local
// data cache manager.
#include "protocol/src/ovDataProtocolRegistrar.h"
OV_MODULE_CLASS(122, ovDataProtocolRegistrar)
#include "protocol/src/ovProtocolDataAppender.h"
OV_MODULE_CLASS(121, ovProtocolDataAppender)
#include "protocol/src/ovLocalDataCacheManager.h"
OV_MODULE_CLASS(123, ovLocalDataCacheManager)
// One of its cache creators: the torrents' folder caches.
#include "bittorrent/src/ovTorrentFolderCacheManager.h"
OV_MODULE_CLASS(132, ovTorrentFolderCacheManager)
#include "protocol/src/ovResourceDownloadManager.h"
OV_MODULE_CLASS(124, ovResourceDownloadManager)

// Data transfer: the source exchange.
#include "protocol/src/ovSourceService.h"
OV_MODULE_CLASS(129, ovSourceService)

// Data transfer: the product URI, its protocol handler and the channel
// over cached data.
#include "protocol/src/ovURI.h"
OV_MODULE_CLASS(119, ovURI)
#include "protocol/src/ovProtocolHandler.h"
OV_MODULE_CLASS(120, ovProtocolHandler)
#include "protocol/src/ovLocalCacheChannel.h"
OV_MODULE_CLASS(126, ovLocalCacheChannel)

// BitTorrent: the client service and its start-up.
#include "bittorrent/src/ovBitTorrentClient.h"
#include "bittorrent/src/ovBitTorrentClientStartup.h"
OV_MODULE_CLASS(130, ovBitTorrentClient)
OV_MODULE_CLASS(135, ovBitTorrentClientStartup)
#include "bittorrent/src/ovBTTrackerClientService.h"
OV_MODULE_CLASS(131, ovBTTrackerClientService)
#include "bittorrent/src/ovTorrentResourceUtil.h"
OV_MODULE_CLASS(133, ovTorrentResourceUtil)
#include "bittorrent/src/ovTorrentProtocolPlugin.h"
OV_MODULE_CLASS(134, ovTorrentProtocolPlugin)

// Data transfer: HTTP data requests both ways and upload tracking.
#include "protocol/src/ovResourceUploadManager.h"
OV_MODULE_CLASS(125, ovResourceUploadManager)
#include "protocol/src/ovHttpDataTransferProtocol.h"
OV_MODULE_CLASS(127, ovHttpDataTransferProtocol)
#include "protocol/src/ovHttpPublishService.h"
OV_MODULE_CLASS(128, ovHttpPublishService)

// Chat: the service and each session's protocol.
#include "chat/src/ovChatProtocol.h"
OV_MODULE_CLASS(166, ovChatProtocol)
#include "chat/src/ovChatService.h"
OV_MODULE_CLASS(167, ovChatService)

// Mail: the MIME message model.
#include "mail/src/ovMailMessage.h"
OV_MODULE_CLASS(138, ovMailMessage)
#include "mail/src/ovSmptClient.h"
OV_MODULE_CLASS(136, ovSmptClient)
#include "mail/src/ovMailClientService.h"
OV_MODULE_CLASS(137, ovMailClientService)
#include "mail/src/ovMailServerService.h"
OV_MODULE_CLASS(139, ovMailServerService)
#include "mail/src/ovShareMailSender.h"
OV_MODULE_CLASS(140, ovShareMailSender)
#include "mail/src/ovShareMailComposer.h"
OV_MODULE_CLASS(141, ovShareMailComposer)
#include "mail/src/ovMailFilesRepository.h"
OV_MODULE_CLASS(142, ovMailFilesRepository)

// External storage: sources and their manager, the download plug-in, the
// uploaders queue, the S3 downloader, manager client and uploader.
#include "externalstorage/src/ovExternalSource.h"
OV_MODULE_CLASS(228, ovExternalSource)
#include "externalstorage/src/ovExternalSourcesManager.h"
OV_MODULE_CLASS(229, ovExternalSourcesManager)
#include "externalstorage/src/ovExternalStorageDownloadPlugin.h"
OV_MODULE_CLASS(230, ovExternalStorageDownloadPlugin)
#include "externalstorage/src/ovExternalStorageUploadersQueue.h"
OV_MODULE_CLASS(231, ovExternalStorageUploadersQueue)
#include "externalstorage/s3/src/ovS3Downloader.h"
OV_MODULE_CLASS(232, ovS3Downloader)
#include "externalstorage/s3/src/ovS3ManagerClientService.h"
OV_MODULE_CLASS(233, ovS3ManagerClientService)
#include "externalstorage/s3/src/ovS3Uploader.h"
OV_MODULE_CLASS(234, ovS3Uploader)

#endif  // OV_MODULE_OVMODULECLASSES_H_
