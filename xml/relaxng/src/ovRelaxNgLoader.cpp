/*
 * Turns RELAX NG XML files into grammar objects and hands their elements to the proxy schema
 * service. Parsing runs over a stack of open patterns: StartElement pushes a state for a tag, and
 * CloseState pops it and adds the finished pattern to the one beneath. An include recurses into
 * ReadFile with the same list of open files, which stops cycles and deep nesting. Read parses and
 * resolves but leaves the elements held in the grammar; Register takes them out, at most once per
 * grammar. Load is Read followed by Register without a filter.
 */
#include "xml/relaxng/src/ovRelaxNgLoader.h"

#include <algorithm>
#include <new>

#include "nsComponentManagerUtils.h"
#include "nsIChannel.h"
#include "nsIFile.h"
#include "nsIFileChannel.h"
#include "nsIInputStream.h"
#include "nsILocalFile.h"
#include "nsIURI.h"
#include "nsIVariant.h"
#include "nsNetUtil.h"
#include "nsServiceManagerUtils.h"
#include "ovIMutablePropertyBag.h"
#include "ovIProxySchemaService.h"
#include "ovIThreadsafeVariant.h"
#include "ovLog.h"
#include "ovXmlErrors.h"
#include "xml/relaxng/src/ovRelaxNgAnnotation.h"
#include "xml/relaxng/src/ovRelaxNgAttribute.h"
#include "xml/relaxng/src/ovRelaxNgChoice.h"
#include "xml/relaxng/src/ovRelaxNgData.h"
#include "xml/relaxng/src/ovRelaxNgDefine.h"
#include "xml/relaxng/src/ovRelaxNgElement.h"
#include "xml/relaxng/src/ovRelaxNgEmpty.h"
#include "xml/relaxng/src/ovRelaxNgGrammar.h"
#include "xml/relaxng/src/ovRelaxNgGroup.h"
#include "xml/relaxng/src/ovRelaxNgInclude.h"
#include "xml/relaxng/src/ovRelaxNgInterleave.h"
#include "xml/relaxng/src/ovRelaxNgOneOrMore.h"
#include "xml/relaxng/src/ovRelaxNgParam.h"
#include "xml/relaxng/src/ovRelaxNgRef.h"
#include "xml/relaxng/src/ovRelaxNgResolveContext.h"
#include "xml/relaxng/src/ovRelaxNgStart.h"
#include "xml/relaxng/src/ovRelaxNgText.h"

#define OV_LOG_MODULE "xml"

namespace {

// Elements in this namespace become patterns; those in any other are read as annotations.
constexpr char kStructureNs[] = "http://relaxng.org/ns/structure/1.0";
// Passed to Push instead of a namespace, this marker asks for the namespace of the enclosing
// state.
constexpr char kInherit[] = "#inherit";

// Grammars come from the application's and extensions' files; no other
// scheme (http: above all) is ever opened.
bool IsFollowedScheme(const nsCString& aScheme) {
  return aScheme.EqualsLiteral("file") || aScheme.EqualsLiteral("resource") || aScheme.EqualsLiteral("chrome");
}

// A FIFO, a terminal or a device would block the reading thread for ever
// (every grammar loads at start-up): only a regular file behind the
// channel is opened, a link followed to what it names.
nsresult EnsureRegularFile(nsIChannel* aChannel, const nsCString& aURLText) {
  // A channel that is no nsIFileChannel leaves the file null and is refused below, so a resource
  // or chrome URI gets through only when its channel names a real file.
  nsCOMPtr<nsIFileChannel> fileChannel = do_QueryInterface(aChannel);
  nsCOMPtr<nsIFile> file;
  if (fileChannel) fileChannel->GetFile(getter_AddRefs(file));
  nsCOMPtr<nsIFile> followed;
  // Link following is switched on in a clone, which leaves the channel's own file object as it
  // was.
  if (file) file->Clone(getter_AddRefs(followed));
  nsCOMPtr<nsILocalFile> local = do_QueryInterface(followed);
  if (local) local->SetFollowLinks(PR_TRUE);
  PRBool exists = PR_FALSE, regular = PR_FALSE;
  // A missing file gets its own error code and no log entry, so a caller can tell it from a file
  // of the wrong kind. If Exists itself fails, IsFile decides.
  if (followed && NS_SUCCEEDED(followed->Exists(&exists)) && !exists) return NS_ERROR_FILE_NOT_FOUND;
  if (!followed || NS_FAILED(followed->IsFile(&regular)) || !regular) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "RELAX NG schema \"%s\" is no regular file, not read", aURLText.get());
    return NS_ERROR_FILE_UNKNOWN_TYPE;
  }
  return NS_OK;
}

// Gives null when memory runs out. Callers that go straight to Push need no check of their own:
// the cast keeps a null pointer null, and Push answers NS_ERROR_OUT_OF_MEMORY.
template <class T, class... Args>
nsRefPtr<T> Make(Args&&... aArgs) {
  return nsRefPtr<T>(new (std::nothrow) T(std::forward<Args>(aArgs)...));
}

}  // namespace

NS_IMPL_ISUPPORTS(ovRelaxNgLoader, ovIRelaxNgLoader)

NS_IMETHODIMP ovRelaxNgLoader::SetAnnotationHandler(const nsACString& aNamespace,
                                                    ovIRelaxNgAnnotationHandler* aHandler) {
  NS_ENSURE_ARG(aHandler);
  // There is one handler per namespace; setting another for the same namespace replaces the first.
  mHandlers[std::string(nsCString(aNamespace).get())] = aHandler;
  return NS_OK;
}

// Picks the handler by the annotation's namespace. An annotation nobody has claimed is no error:
// the call succeeds with aHandled false, which sets it apart from a handler that failed.
nsresult ovRelaxNgLoader::HandleAnnotation(ovIRelaxNgAnnotation* aAnnotation, ovIRelaxNgNode* aNode,
                                           PRBool* aHandled) {
  NS_ENSURE_ARG_POINTER(aHandled);
  *aHandled = PR_FALSE;
  NS_ENSURE_ARG(aAnnotation);
  nsCString ns;
  nsresult rv = aAnnotation->GetNamespace(ns);
  NS_ENSURE_SUCCESS(rv, rv);
  auto found = mHandlers.find(std::string(ns.get()));
  if (found == mHandlers.end()) return NS_OK;
  return found->second->HandleAnnotation(aAnnotation, aNode, aHandled);
}

NS_IMETHODIMP ovRelaxNgLoader::Load(nsIURI* aURI, ovIRelaxNgGrammar** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  nsCOMPtr<ovIRelaxNgGrammar> grammar;
  nsresult rv = Read(aURI, getter_AddRefs(grammar));
  NS_ENSURE_SUCCESS(rv, rv);
  rv = Register(grammar, nullptr);
  NS_ENSURE_SUCCESS(rv, rv);
  *aResult = grammar.forget().take();
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgLoader::Read(nsIURI* aURI, ovIRelaxNgGrammar** aResult) {
  NS_ENSURE_ARG_POINTER(aResult);
  *aResult = nullptr;
  NS_ENSURE_ARG(aURI);
  // Holds the chain of files being read at the moment, not every file read so far; each Read
  // starts its own.
  std::vector<nsCString> openFiles;
  nsRefPtr<ovRelaxNgGrammar> grammar;
  // No parent is passed, so the first grammar element in this file becomes the root of the whole
  // read.
  nsresult rv = ReadFile(aURI, nullptr, openFiles, getter_AddRefs(grammar));
  NS_ENSURE_SUCCESS(rv, rv);

  // Resolution; its elements wait in the grammar until it registers.
  grammar->SetResolving();
  auto context = ovRelaxNgResolveContext::Top(this, grammar);
  nsCOMPtr<ovIRelaxNgStart> start;
  rv = grammar->GetStart(getter_AddRefs(start));
  // NS_ERROR_NOT_AVAILABLE from GetStart does not end the read: resolution is skipped and the
  // grammar is returned all the same. Any other failure is passed on.
  if (NS_SUCCEEDED(rv)) {
    rv = grammar->Resolve(&context);
    NS_ENSURE_SUCCESS(rv, rv);
  } else if (rv != NS_ERROR_NOT_AVAILABLE) {
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The resolve context ends with this call, so the elements it gathered move into the grammar,
  // where Register finds them.
  for (const nsCOMPtr<nsISchemaElement>& element : context.shared->elements) grammar->HoldElement(element);
  *aResult = static_cast<ovIRelaxNgGrammar*>(grammar.forget().take());
  return NS_OK;
}

NS_IMETHODIMP ovRelaxNgLoader::Register(ovIRelaxNgGrammar* aGrammar, ovIRelaxNgElementFilter* aFilter) {
  NS_ENSURE_ARG(aGrammar);
  static const nsIID kImplIID = OV_RELAXNGGRAMMAR_IMPL_IID;
  nsRefPtr<ovRelaxNgGrammar> grammar;
  // The concrete class is needed for the held elements, so another implementation of
  // ovIRelaxNgGrammar is turned away with NS_ERROR_INVALID_ARG.
  nsresult rv = aGrammar->QueryInterface(kImplIID, getter_AddRefs(grammar));
  NS_ENSURE_TRUE(NS_SUCCEEDED(rv) && grammar, NS_ERROR_INVALID_ARG);
  std::vector<nsCOMPtr<nsISchemaElement>> elements;
  // A grammar gives its elements out once; registering the same grammar again ends here.
  NS_ENSURE_TRUE(grammar->TakeHeldElements(elements), NS_ERROR_INVALID_ARG);
  nsCOMPtr<ovIProxySchemaService> service = do_GetService(OV_PROXYSCHEMASERVICE_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  for (const nsCOMPtr<nsISchemaElement>& element : elements) {
    // Without a filter the element itself is registered. A filter may put another in its place, or
    // leave null to have it skipped; getter_AddRefs clears the pointer first, so a filter that
    // sets nothing also skips it.
    nsCOMPtr<nsISchemaElement> chosen = element;
    if (aFilter) {
      rv = aFilter->Choose(element, getter_AddRefs(chosen));
      NS_ENSURE_SUCCESS(rv, rv);
    }
    if (!chosen) continue;
    rv = service->RegisterElement(chosen);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  // The grammar follows its elements, so it is added only when each chosen element was accepted.
  rv = service->AddGrammar(aGrammar);
  NS_ENSURE_SUCCESS(rv, rv);
  return NS_OK;
}

// Reads one file, and through Include the files below it. aParent is null for the outermost file;
// for an included one it is the root of the including file, so the same root is handed down
// through all levels.
nsresult ovRelaxNgLoader::ReadFile(nsIURI* aURI, ovRelaxNgGrammar* aParent, std::vector<nsCString>& aOpenFiles,
                                   ovRelaxNgGrammar** aResult) {
  *aResult = nullptr;
  ParseRecord record;
  record.uri = aURI;
  nsresult rv = aURI->GetSpec(record.urlText);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCString scheme;
  rv = aURI->GetScheme(scheme);
  NS_ENSURE_SUCCESS(rv, rv);
  if (!IsFollowedScheme(scheme)) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "RELAX NG schema \"%s\" is not a file, resource or chrome URI",
                 record.urlText.get());
    return NS_ERROR_UNKNOWN_PROTOCOL;
  }
  // If a includes b and b includes a, the third call finds a in the list [a, b] and stops.
  // Including one file twice side by side is allowed, since its entry is gone once it has been
  // read.
  if (std::find(aOpenFiles.begin(), aOpenFiles.end(), record.urlText) != aOpenFiles.end()) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "RELAX NG schema \"%s\" includes itself", record.urlText.get());
    return NS_ERROR_FAILURE;
  }
  // The outermost file counts towards the limit: it is tested with a size of 0, a file it includes
  // with 1, and so on.
  if (aOpenFiles.size() >= kMaxIncludeDepth) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "Includes of RELAX NG schema \"%s\" nest deeper than %u files",
                 record.urlText.get(), unsigned(kMaxIncludeDepth));
    return NS_ERROR_FAILURE;
  }

  nsCOMPtr<nsIChannel> channel;
  rv = NS_NewChannel(getter_AddRefs(channel), aURI);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = EnsureRegularFile(channel, record.urlText);
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIInputStream> stream;
  rv = channel->Open(getter_AddRefs(stream));
  NS_ENSURE_SUCCESS(rv, rv);
  record.reader = do_CreateInstance(OV_XMLTEXTREADER_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  rv = record.reader->Init(stream);
  NS_ENSURE_SUCCESS(rv, rv);

  record.root = aParent;
  aOpenFiles.push_back(record.urlText);
  rv = ReadNodes(record, aOpenFiles);
  // The entry is removed before the result is looked at, so the list is back to the caller's state
  // on failure too.
  aOpenFiles.pop_back();
  record.reader->Close();
  if (NS_FAILED(rv)) return rv;
  // The file's root grammar is still current here, because CloseState does not reset it for the
  // bottom state. A file whose root is some other pattern, such as an element with its own ns,
  // parses but ends here.
  if (!record.current) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "No grammar defined in RELAX NG schema");
    return NS_ERROR_FAILURE;
  }
  *aResult = record.current.forget().take();
  return NS_OK;
}

// Moves the reader node by node: an element opens a state, its end closes one, and text goes to
// the innermost open pattern. Nodes of other types are passed over.
nsresult ovRelaxNgLoader::ReadNodes(ParseRecord& aRecord, std::vector<nsCString>& aOpenFiles) {
  ovIXmlTextReader* reader = aRecord.reader;
  for (;;) {
    PRBool more = PR_FALSE;
    nsresult rv = reader->Read(&more);
    if (NS_FAILED(rv)) {
      // A grammar that breaks off is no grammar: nothing of it is used.
      OV_LOG_ERROR("xml", OV_LOG_FLESH, "RELAX NG schema \"%s\" is not well-formed XML", aRecord.urlText.get());
      return rv;
    }
    if (!more) break;
    PRInt16 type = 0;
    rv = reader->NodeType(&type);
    NS_ENSURE_SUCCESS(rv, rv);
    if (type == OV_XML_NODE_ELEMENT) {
      nsCString ns, local;
      rv = reader->NamespaceUri(ns);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = reader->LocalName(local);
      NS_ENSURE_SUCCESS(rv, rv);
      PRInt32 empty = 0;
      // Asked while the reader still stands on the element, before StartElement moves it across
      // the attributes.
      rv = reader->IsEmptyElement(&empty);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = StartElement(aRecord, ns, local, aOpenFiles);
      if (NS_FAILED(rv)) return rv;
      // An element written as <text/> has no end node of its own, so its state is closed right
      // away.
      if (empty == 1) {
        rv = CloseState(aRecord);
        if (NS_FAILED(rv)) return rv;
      }
    } else if (type == OV_XML_NODE_TEXT) {
      NS_ENSURE_TRUE(!aRecord.stack.empty(), NS_ERROR_UNEXPECTED);
      // Only patterns that offer ovIRelaxNgTextContent may hold text; text directly inside any
      // other ends the load.
      nsCOMPtr<ovIRelaxNgTextContent> text = do_QueryInterface(aRecord.stack.back().pattern, &rv);
      if (NS_FAILED(rv)) {
        OV_LOG_ERROR("xml", OV_LOG_FLESH, "Text where RELAX NG schema \"%s\" takes none", aRecord.urlText.get());
        return rv;
      }
      nsCString value;
      rv = reader->Value(value);
      NS_ENSURE_SUCCESS(rv, rv);
      rv = text->SetText(value);
      NS_ENSURE_SUCCESS(rv, rv);
    } else if (type == OV_XML_NODE_END_ELEMENT) {
      rv = CloseState(aRecord);
      if (NS_FAILED(rv)) return rv;
    }
  }
  return NS_OK;
}

// A missing attribute is a success with an empty value, so aPresent is the only way to tell it
// from an attribute written as empty. After a hit the reader goes back to the element, since later
// steps ask for the element's own attributes and depth.
nsresult ovRelaxNgLoader::Attribute(ParseRecord& aRecord, const char* aName, nsCString& aValue, bool* aPresent) {
  aValue.Truncate();
  PRBool found = PR_FALSE;
  nsresult rv = aRecord.reader->MoveToAttribute(nsCString(aName), &found);
  NS_ENSURE_SUCCESS(rv, rv);
  if (aPresent) *aPresent = found;
  if (!found) return NS_OK;
  rv = aRecord.reader->Value(aValue);
  NS_ENSURE_SUCCESS(rv, rv);
  PRBool back = PR_FALSE;
  return aRecord.reader->MoveToElement(&back);
}

// Opens a state for a pattern without attaching it to a parent yet; CloseState does that once the
// pattern is complete. A null pattern is reported as out of memory here on behalf of the callers.
nsresult ovRelaxNgLoader::Push(ParseRecord& aRecord, nsISupports* aPattern, const nsACString& aNamespace,
                               bool aAutoClose) {
  NS_ENSURE_TRUE(aPattern, NS_ERROR_OUT_OF_MEMORY);
  State state;
  state.pattern = aPattern;
  state.autoClose = aAutoClose;
  // Each state carries a resolved namespace, so one look at the state beneath is enough. In a
  // grammar with ns "a", start copies "a", and an element without ns inside it gets "a" from
  // start. At the bottom of the stack there is nothing to inherit, so a file cannot begin with a
  // tag such as start or define.
  if (nsCString(aNamespace).EqualsLiteral(kInherit)) {
    if (aRecord.stack.empty()) return NS_ERROR_NOT_AVAILABLE;
    state.ns = aRecord.stack.back().ns;
  } else {
    state.ns = aNamespace;
  }
  aRecord.stack.push_back(std::move(state));
  return NS_OK;
}

// Collects the attributes of a foreign element into a property bag, keyed by local name alone, and
// opens a state for it like any pattern. As it inherits its namespace state, an annotation cannot
// be the root of a file.
nsresult ovRelaxNgLoader::StartAnnotation(ParseRecord& aRecord, const nsCString& aNamespace,
                                          const nsCString& aLocalName) {
  nsresult rv = NS_OK;
  nsCOMPtr<ovIMutablePropertyBag> attributes = do_CreateInstance(OV_MUTABLEPROPERTYBAG_CONTRACTID, &rv);
  NS_ENSURE_SUCCESS(rv, rv);
  ovIXmlTextReader* reader = aRecord.reader;
  PRBool more = PR_FALSE;
  rv = reader->MoveToFirstAttribute(&more);
  NS_ENSURE_SUCCESS(rv, rv);
  while (more) {
    nsCString name, value;
    rv = reader->LocalName(name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = reader->Value(value);
    NS_ENSURE_SUCCESS(rv, rv);
    nsCOMPtr<nsIWritableVariant> variant = do_CreateInstance(OV_THREADSAFEVARIANT_CONTRACTID, &rv);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = variant->SetAsAUTF8String(value);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = attributes->SetProperty(name, variant);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = reader->MoveToNextAttribute(&more);
    NS_ENSURE_SUCCESS(rv, rv);
  }
  PRBool back = PR_FALSE;
  // The loop leaves the reader among the attributes; it has to stand on the element again for the
  // steps that follow.
  reader->MoveToElement(&back);
  auto annotation = Make<ovRelaxNgAnnotation>(aNamespace, aLocalName, nsCString(), attributes);
  return Push(aRecord, static_cast<ovIRelaxNgAnnotation*>(annotation.get()), nsCString(kInherit));
}

// Chooses the pattern class by tag name and opens its state. Attributes are read here because the
// constructors need them; children and text arrive later, while the state is on the stack.
nsresult ovRelaxNgLoader::StartElement(ParseRecord& aRecord, const nsCString& aNamespace,
                                       const nsCString& aLocalName, std::vector<nsCString>& aOpenFiles) {
  if (!aNamespace.EqualsLiteral(kStructureNs)) return StartAnnotation(aRecord, aNamespace, aLocalName);
  const nsCString inherit(kInherit);
  nsCString name, ns;
  bool hasNs = false;
  nsresult rv = NS_OK;
  const nsCString& tag = aLocalName;
  if (tag.EqualsLiteral("grammar")) {
    // A grammar without ns gets the empty namespace, even when nested in another grammar that has
    // one.
    rv = Attribute(aRecord, "ns", ns);
    NS_ENSURE_SUCCESS(rv, rv);
    auto grammar = Make<ovRelaxNgGrammar>(ns);
    NS_ENSURE_TRUE(grammar, NS_ERROR_OUT_OF_MEMORY);
    rv = Push(aRecord, static_cast<ovIRelaxNgGrammar*>(grammar.get()), ns);
    NS_ENSURE_SUCCESS(rv, rv);
    // The surrounding grammar is remembered in the new state, so that CloseState can make it
    // current again when a nested grammar ends.
    aRecord.stack.back().enclosing = aRecord.current;
    aRecord.stack.back().opensGrammar = true;
    aRecord.current = grammar;
    // Only the first grammar becomes the root. In an included file the root is already set to the
    // including one's, so it stays while current moves to the new grammar.
    if (!aRecord.root) aRecord.root = grammar;
    return NS_OK;
  }
  if (tag.EqualsLiteral("start")) {
    auto start = Make<ovRelaxNgStart>();
    return Push(aRecord, static_cast<ovIRelaxNgStart*>(start.get()), inherit);
  }
  if (tag.EqualsLiteral("define")) {
    rv = Attribute(aRecord, "name", name);
    NS_ENSURE_SUCCESS(rv, rv);
    auto define = Make<ovRelaxNgDefine>(name);
    return Push(aRecord, static_cast<ovIRelaxNgDefine*>(define.get()), inherit);
  }
  if (tag.EqualsLiteral("ref")) {
    rv = Attribute(aRecord, "name", name);
    NS_ENSURE_SUCCESS(rv, rv);
    // A ref is bound to the root, not to the current grammar, so one in an included file is given
    // the outermost file's grammar.
    auto ref = Make<ovRelaxNgRef>(name, static_cast<ovIRelaxNgGrammar*>(aRecord.root.get()));
    return Push(aRecord, static_cast<ovIRelaxNgReference*>(ref.get()), inherit);
  }
  if (tag.EqualsLiteral("element")) {
    rv = Attribute(aRecord, "name", name);
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Attribute(aRecord, "ns", ns, &hasNs);
    NS_ENSURE_SUCCESS(rv, rv);
    // The flag matters here: an element with ns="" is put in no namespace on purpose, while one
    // without the attribute takes over the enclosing namespace.
    if (!hasNs) {
      if (aRecord.stack.empty()) return NS_ERROR_NOT_AVAILABLE;
      ns = aRecord.stack.back().ns;
    }
    auto element = Make<ovRelaxNgElement>(ns, name);
    return Push(aRecord, static_cast<ovIRelaxNgElement*>(element.get()), ns);
  }
  if (tag.EqualsLiteral("attribute")) {
    rv = Attribute(aRecord, "name", name);
    NS_ENSURE_SUCCESS(rv, rv);
    // Unlike an element, an attribute without ns does not inherit: it gets the empty namespace,
    // and so do the states opened inside it.
    rv = Attribute(aRecord, "ns", ns);
    NS_ENSURE_SUCCESS(rv, rv);
    auto attribute = Make<ovRelaxNgAttribute>(ns, name);
    return Push(aRecord, static_cast<ovIRelaxNgAttribute*>(attribute.get()), ns);
  }
  if (tag.EqualsLiteral("group")) {
    auto group = Make<ovRelaxNgGroup>();
    return Push(aRecord, static_cast<ovIRelaxNgGroup*>(group.get()), inherit);
  }
  if (tag.EqualsLiteral("interleave")) {
    auto interleave = Make<ovRelaxNgInterleave>();
    return Push(aRecord, static_cast<ovIRelaxNgInterleave*>(interleave.get()), inherit);
  }
  if (tag.EqualsLiteral("choice")) {
    auto choice = Make<ovRelaxNgChoice>();
    return Push(aRecord, static_cast<ovIRelaxNgChoice*>(choice.get()), inherit);
  }
  if (tag.EqualsLiteral("oneOrMore")) {
    auto more = Make<ovRelaxNgOneOrMore>();
    return Push(aRecord, static_cast<ovIRelaxNgOneOrMore*>(more.get()), inherit);
  }
  // Neither tag has a class of its own. zeroOrMore becomes choice(empty, oneOrMore(...)) and
  // optional becomes choice(empty, group(...)). One tag thus opens two states, and the outer one
  // is marked autoClose because only a single end tag will come.
  if (tag.EqualsLiteral("zeroOrMore") || tag.EqualsLiteral("optional")) {
    auto choice = Make<ovRelaxNgChoice>();
    auto empty = Make<ovRelaxNgEmpty>();
    NS_ENSURE_TRUE(choice && empty, NS_ERROR_OUT_OF_MEMORY);
    rv = choice->AddChild(static_cast<ovIRelaxNgEmpty*>(empty.get()));
    NS_ENSURE_SUCCESS(rv, rv);
    // The empty pattern never gets a state, so it does not pass through Attach, which keeps the
    // others; it has to be kept by hand.
    rv = Keep(aRecord, static_cast<ovIRelaxNgEmpty*>(empty.get()));
    NS_ENSURE_SUCCESS(rv, rv);
    rv = Push(aRecord, static_cast<ovIRelaxNgChoice*>(choice.get()), inherit, true);
    NS_ENSURE_SUCCESS(rv, rv);
    if (tag.EqualsLiteral("zeroOrMore")) {
      auto more = Make<ovRelaxNgOneOrMore>();
      return Push(aRecord, static_cast<ovIRelaxNgOneOrMore*>(more.get()), inherit);
    }
    // The group holds several children together as one alternative: optional around a and b must
    // give choice(empty, group(a, b)), not choice(empty, a, b).
    auto group = Make<ovRelaxNgGroup>();
    return Push(aRecord, static_cast<ovIRelaxNgGroup*>(group.get()), inherit);
  }
  if (tag.EqualsLiteral("empty")) {
    auto empty = Make<ovRelaxNgEmpty>();
    return Push(aRecord, static_cast<ovIRelaxNgEmpty*>(empty.get()), inherit);
  }
  if (tag.EqualsLiteral("text")) {
    auto text = Make<ovRelaxNgText>();
    return Push(aRecord, static_cast<ovIRelaxNgText*>(text.get()), inherit);
  }
  if (tag.EqualsLiteral("data")) {
    nsCString type;
    rv = Attribute(aRecord, "type", type);
    NS_ENSURE_SUCCESS(rv, rv);
    auto data = Make<ovRelaxNgData>(type);
    return Push(aRecord, static_cast<ovIRelaxNgData*>(data.get()), inherit);
  }
  if (tag.EqualsLiteral("param")) {
    rv = Attribute(aRecord, "name", name);
    NS_ENSURE_SUCCESS(rv, rv);
    auto param = Make<ovRelaxNgParam>(name);
    return Push(aRecord, static_cast<ovIRelaxNgParam*>(param.get()), inherit);
  }
  if (tag.EqualsLiteral("include")) return Include(aRecord, aOpenFiles);
  // Although logged as a warning, this ends the load: a schema that uses a RELAX NG tag not
  // handled above, such as mixed or value, is not read at all.
  OV_LOG_WARNING("xml", OV_LOG_FLESH, "Unknown tag \"%s\" in RELAX NG schema", tag.get());
  return NS_ERROR_UNEXPECTED;
}

nsresult ovRelaxNgLoader::Include(ParseRecord& aRecord, std::vector<nsCString>& aOpenFiles) {
  nsCString href;
  nsresult rv = Attribute(aRecord, "href", href);
  NS_ENSURE_SUCCESS(rv, rv);
  // An include outside a grammar has nothing to merge into.
  NS_ENSURE_TRUE(aRecord.root, NS_ERROR_UNEXPECTED);
  nsCString resolved;
  // The href is relative to the file that contains it, not to the outermost one: types/base.rng in
  // grammars/main.rng means grammars/types/base.rng.
  rv = aRecord.uri->Resolve(href, resolved);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<nsIURI> uri;
  rv = NS_NewURI(getter_AddRefs(uri), resolved);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "RELAX NG schema \"%s\" includes \"%s\", no URI", aRecord.urlText.get(),
                 href.get());
    return rv;
  }
  nsRefPtr<ovRelaxNgGrammar> included;
  // The included file is read to its end before the children of the include element are, so these
  // reach a grammar that is already filled. It starts with an empty stack of its own and takes no
  // namespace from this file.
  rv = ReadFile(uri, aRecord.root, aOpenFiles, getter_AddRefs(included));
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "RELAX NG schema \"%s\" cannot include \"%s\"", aRecord.urlText.get(),
                 resolved.get());
    return rv;
  }
  auto include = Make<ovRelaxNgInclude>(resolved, static_cast<ovIRelaxNgGrammar*>(included.get()));
  return Push(aRecord, static_cast<ovIRelaxNgInclude*>(include.get()), nsCString(kInherit));
}

// Outside any grammar, for instance under a root element with its own ns, patterns are held by the
// parse record and live until ReadFile returns.
nsresult ovRelaxNgLoader::Keep(ParseRecord& aRecord, nsISupports* aPattern) {
  if (aRecord.current) return aRecord.current->KeepPattern(aPattern);
  aRecord.orphans.emplace_back(aPattern);
  return NS_OK;
}

// Adds a finished pattern to the one on top of the stack, which must not be empty; both callers
// check that. Keeping comes first, because a model group's weak hold would not keep the child
// alive.
nsresult ovRelaxNgLoader::Attach(ParseRecord& aRecord, nsISupports* aPattern) {
  nsresult rv = Keep(aRecord, aPattern);
  NS_ENSURE_SUCCESS(rv, rv);
  nsCOMPtr<ovIRelaxNgNodeContainer> parent = do_QueryInterface(aRecord.stack.back().pattern, &rv);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "A pattern of RELAX NG schema \"%s\" takes no children", aRecord.urlText.get());
    return rv;
  }
  rv = parent->AddChild(aPattern);
  if (NS_FAILED(rv)) {
    OV_LOG_ERROR("xml", OV_LOG_FLESH, "A pattern of RELAX NG schema \"%s\" refuses its child, result is 0x%08x",
                 aRecord.urlText.get(), unsigned(rv));
    return rv;
  }
  return NS_OK;
}

// Ends the innermost state and attaches its pattern to the parent. It runs for end tags and for
// empty elements, so both take the same path.
nsresult ovRelaxNgLoader::CloseState(ParseRecord& aRecord) {
  NS_ENSURE_TRUE_LOGGED(!aRecord.stack.empty(), "length >= 1", NS_ERROR_UNEXPECTED);
  // A strong reference is taken before the pop, as the state may hold the last one.
  nsCOMPtr<nsISupports> pattern = aRecord.stack.back().pattern;
  // A nested grammar is kept by the one around it, never by itself (a
  // cycle that would outlive a failed load).
  if (aRecord.stack.back().opensGrammar && aRecord.stack.size() > 1)
    aRecord.current = std::move(aRecord.stack.back().enclosing);
  aRecord.stack.pop_back();
  PRInt32 depth = 0;
  nsresult rv = aRecord.reader->Depth(&depth);
  NS_ENSURE_SUCCESS(rv, rv);
  // Depth 0 is the file's root element. Its pattern has no parent to go to, and a state left over
  // would mean that starts and ends did not match.
  if (depth == 0) {
    NS_ENSURE_TRUE_LOGGED(aRecord.stack.empty(), "info.stateStack.Count() == 0", NS_ERROR_UNEXPECTED);
    return NS_OK;
  }
  NS_ENSURE_TRUE_LOGGED(!aRecord.stack.empty(), "length >= 1", NS_ERROR_UNEXPECTED);
  rv = Attach(aRecord, pattern);
  if (NS_FAILED(rv)) return rv;
  // Closes the outer half of zeroOrMore and optional. With start, choice, oneOrMore on the stack,
  // the end of zeroOrMore pops oneOrMore and attaches it to choice; choice is autoClose, so it is
  // popped and attached to start, where the loop stops.
  while (!aRecord.stack.empty() && aRecord.stack.back().autoClose) {
    nsCOMPtr<nsISupports> closing = aRecord.stack.back().pattern;
    aRecord.stack.pop_back();
    NS_ENSURE_TRUE_LOGGED(!aRecord.stack.empty(), "length >= 1", NS_ERROR_UNEXPECTED);
    rv = Attach(aRecord, closing);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}
