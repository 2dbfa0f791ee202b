// Every built-in component of the platform, one row per entry defined
// with NS_PLATFORM_COMPONENT (see nsPlatformComponents.h), by folder.
// Included by the table only.

// Component model
NS_PLATFORM_COMPONENT_ROW(Array)
NS_PLATFORM_COMPONENT_ROW(CategoryManager)
NS_PLATFORM_COMPONENT_ROW(ObserverService)
NS_PLATFORM_COMPONENT_ROW(SupportsID)
NS_PLATFORM_COMPONENT_ROW(SupportsCString)
NS_PLATFORM_COMPONENT_ROW(SupportsString)
NS_PLATFORM_COMPONENT_ROW(SupportsPRBool)
NS_PLATFORM_COMPONENT_ROW(SupportsPRUint8)
NS_PLATFORM_COMPONENT_ROW(SupportsPRUint16)
NS_PLATFORM_COMPONENT_ROW(SupportsPRUint32)
NS_PLATFORM_COMPONENT_ROW(SupportsPRUint64)
NS_PLATFORM_COMPONENT_ROW(SupportsPRInt16)
NS_PLATFORM_COMPONENT_ROW(SupportsPRInt32)
NS_PLATFORM_COMPONENT_ROW(SupportsPRInt64)
NS_PLATFORM_COMPONENT_ROW(SupportsDouble)
NS_PLATFORM_COMPONENT_ROW(SupportsInterfacePointer)

// Directories
NS_PLATFORM_COMPONENT_ROW(DirectoryService)

// Extensions
NS_PLATFORM_COMPONENT_ROW(Location)
NS_PLATFORM_COMPONENT_ROW(ExtensionManager)

// String bundles
NS_PLATFORM_COMPONENT_ROW(StringBundleService)

// Files and streams
NS_PLATFORM_COMPONENT_ROW(FileOutputStream)
NS_PLATFORM_COMPONENT_ROW(BufferedOutputStream)
NS_PLATFORM_COMPONENT_ROW(BufferedInputStream)
NS_PLATFORM_COMPONENT_ROW(SimpleStreamListener)
NS_PLATFORM_COMPONENT_ROW(InputStreamPump)
NS_PLATFORM_COMPONENT_ROW(StringInputStream)
NS_PLATFORM_COMPONENT_ROW(StreamLoader)
NS_PLATFORM_COMPONENT_ROW(LocalFile)
NS_PLATFORM_COMPONENT_ROW(StorageStream)
NS_PLATFORM_COMPONENT_ROW(FileInputStream)

// Networking: IO service, URLs, channels, protocol handlers
NS_PLATFORM_COMPONENT_ROW(IOService)
NS_PLATFORM_COMPONENT_ROW(InputStreamChannel)
NS_PLATFORM_COMPONENT_ROW(ExternalProtocolHandler)
NS_PLATFORM_COMPONENT_ROW(ResProtocolHandler)
NS_PLATFORM_COMPONENT_ROW(FileProtocolHandler)
NS_PLATFORM_COMPONENT_ROW(SimpleURI)
NS_PLATFORM_COMPONENT_ROW(ChromeProtocolHandler)
NS_PLATFORM_COMPONENT_ROW(ProtocolProxyService)
NS_PLATFORM_COMPONENT_ROW(StandardURL)

// Storage over SQLite
NS_PLATFORM_COMPONENT_ROW(StorageService)

// RDF
NS_PLATFORM_COMPONENT_ROW(RDFService)
NS_PLATFORM_COMPONENT_ROW(InMemoryDataSource)

// Preferences
NS_PLATFORM_COMPONENT_ROW(PrefService)

// Dialogs
NS_PLATFORM_COMPONENT_ROW(PromptService)
NS_PLATFORM_COMPONENT_ROW(WindowWatcher)

// Proxies
NS_PLATFORM_COMPONENT_ROW(ProxyObjectManager)

// Browser plug-ins
NS_PLATFORM_COMPONENT_ROW(PluginHost)

// Security manager
NS_PLATFORM_COMPONENT_ROW(NSSComponent)

// XML schemas
NS_PLATFORM_COMPONENT_ROW(BuiltinSchemaCollection)
NS_PLATFORM_COMPONENT_ROW(SchemaLoader)

// Threads and event queues
NS_PLATFORM_COMPONENT_ROW(EventQueueService)
NS_PLATFORM_COMPONENT_ROW(Thread)

// Variants
NS_PLATFORM_COMPONENT_ROW(Variant)
