/*
 * Answers accessibility queries from nodes in memory and simulates slowness by moving a test clock
 * instead of sleeping. Element queries and actions first go through send(), which logs the
 * message, charges its time and may return an error; only then is the node read. Focus searches
 * skip that log and follow their own schedule: focusMoves holds the timed changes, and the number
 * of moves already due serves as the event counter that searchFocusedElement() hands out and
 * waitForFocusEvent() takes back. Without a clock, no time passes and no scheduled move happens.
 */
#include "FakeAccessibilityTree.h"

#include "TestClock.h"

#include <algorithm>

AxElement FakeAccessibilityTree::add(const QString &role, qint32 pid)
{
    m_nodes.push_back(Node{});
    m_nodes.back().pid = pid;
    m_nodes.back().attributes.insert(AxAttribute::role, role);
    // Ids are positions counted from 1: the first node gets id 1 and sits at index 0. Nodes are
    // never erased, so an id stays good for the life of the tree.
    return AxElement(quint64(m_nodes.size()));
}

AxElement FakeAccessibilityTree::add(const QString &role, const AxElement &parent)
{
    // A parent whose process cannot be told gives the child defaultPid.
    return add(role, parent, node(parent)->pid.value_or(defaultPid));
}

AxElement FakeAccessibilityTree::add(const QString &role, const AxElement &parent, qint32 pid)
{
    // Must come before the reference to the parent is taken: adding a node can reallocate the
    // vector and leave earlier references dangling.
    const AxElement child = add(role, pid);
    Node &p = *node(parent);
    auto &children = p.attributes[AxAttribute::children];
    if (!std::holds_alternative<QList<AxElement>>(children))
        children = QList<AxElement>{};
    std::get<QList<AxElement>>(children).append(child);
    node(child)->attributes.insert(AxAttribute::parent, parent);
    // The window is copied when the child is added, so a window set on the parent later does not
    // reach children it already has.
    if (p.attributes.value(AxAttribute::role) == AxValue(QStringLiteral("AXWindow")))
        node(child)->attributes.insert(AxAttribute::window, parent);
    else if (p.attributes.contains(AxAttribute::window))
        node(child)->attributes.insert(AxAttribute::window, p.attributes.value(AxAttribute::window));
    return child;
}

FakeAccessibilityTree::Node *FakeAccessibilityTree::node(const AxElement &element)
{
    // Null for elements this tree did not make. The setters dereference the result unchecked and
    // so need an element from add(); queries get past this through send().
    if (element.isNull() || element.id() > m_nodes.size())
        return nullptr;
    return &m_nodes[element.id() - 1];
}

void FakeAccessibilityTree::set(const AxElement &element, const QString &name, AxValue value)
{
    node(element)->attributes.insert(name, std::move(value));
}

void FakeAccessibilityTree::remove(const AxElement &element, const QString &name)
{
    node(element)->attributes.remove(name);
}

void FakeAccessibilityTree::fail(const AxElement &element, const QString &name, qint32 code)
{
    node(element)->failures.insert(name, code);
}

void FakeAccessibilityTree::answer(const AxElement &element, const QString &name, AxReply reply)
{
    node(element)->answers.insert(name, std::move(reply));
}

void FakeAccessibilityTree::setFrame(const AxElement &element, const QRectF &frame)
{
    set(element, AxAttribute::position, frame.topLeft());
    set(element, AxAttribute::size, frame.size());
}

void FakeAccessibilityTree::setPid(const AxElement &element, std::optional<qint32> pid)
{
    node(element)->pid = pid;
}

void FakeAccessibilityTree::setTextLayout(const AxElement &element, const QString &text, QPointF origin,
                                          QSizeF cellSize, int columns)
{
    // At least one column, since rangeAnswer() divides by this number.
    node(element)->layout = Layout{text, origin, cellSize, std::max(columns, 1)};
}

void FakeAccessibilityTree::setCost(const AxElement &element, std::chrono::milliseconds cost)
{
    node(element)->cost = cost;
}

int FakeAccessibilityTree::messageCount(const QString &name) const
{
    return int(std::count_if(m_messages.begin(), m_messages.end(), [&](const Message &m) { return m.name == name; }));
}

int FakeAccessibilityTree::messageCount(const AxElement &element, const QString &name) const
{
    return int(std::count_if(m_messages.begin(), m_messages.end(),
                             [&](const Message &m) { return m.element == element && m.name == name; }));
}

std::optional<qint32> FakeAccessibilityTree::send(const AxElement &element, const QString &name, Timeout timeout,
                                                  const AxValue &parameter)
{
    // Logged before time is charged or an error chosen, so messageCount() includes failed messages
    // and sentAt is the moment of sending.
    m_messages.append({element, name, parameter, m_clock ? m_clock->elapsed() : std::chrono::milliseconds(0)});
    const Node *n = node(element);
    const std::chrono::milliseconds cost = n && n->cost ? *n->cost : messageCost;
    // With a cost of 300 ms and a timeout of 100 ms the clock moves 100 ms and the message fails;
    // a cost equal to the timeout still gets through.
    if (m_clock && cost.count() > 0)
        m_clock->advance(std::min(cost, timeout));
    if (cost > timeout)
        return AxError::cannotComplete;
    // Comes after the time check, so a message that is too slow reports cannotComplete even for an
    // unknown element.
    if (!n)
        return AxError::invalidElement;
    if (n->failures.contains(name))
        return n->failures.value(name);
    return std::nullopt;
}

std::optional<std::pair<AxElement, qint32>> FakeAccessibilityTree::focusedElement(Timeout timeout)
{
    return searchFocusedElement(timeout).focused;
}

quint64 FakeAccessibilityTree::focusEventsHeard() const
{
    if (!m_clock)
        return 0;
    // Because focusMoves is in time order, this count is also the index of the next move to come,
    // and count - 1 that of the latest one. A move due exactly now counts as heard.
    const auto heard = std::count_if(focusMoves.cbegin(), focusMoves.cend(),
                                     [&](const FocusMove &move) { return move.at <= m_clock->elapsed(); });
    return quint64(heard);
}

AxFocusSearch FakeAccessibilityTree::searchFocusedElement(Timeout timeout)
{
    focusSearches.append(timeout);
    // Read before any time is charged, so a move that lands during the search still counts as new
    // for waitForFocusEvent(). With a move at 50 ms and a focusCost of 80 ms from time 0, the
    // search returns that move's focus but a count of 0, and a wait from 0 then returns at once.
    const quint64 before = focusEventsHeard();
    if (m_clock && focusCost.count() > 0)
        m_clock->advance(std::min(focusCost, timeout));
    if (focusCost > timeout)
        return {std::nullopt, true, false, before};
    // Runs after focusCost has been charged, so only the time still left until focusToldAt is
    // waited for.
    if (focusToldAt && m_clock && *focusToldAt > m_clock->elapsed()) {
        const std::chrono::milliseconds wait = *focusToldAt - m_clock->elapsed();
        m_clock->advance(std::min(wait, timeout));
        if (wait > timeout)
            return {std::nullopt, true, false, before};
    }
    // Counted again, as the clock may have moved since the first count. The latest move due
    // overrides the fixed focused and focusSettling, which hold only until the first move.
    if (const quint64 heard = focusEventsHeard(); heard > 0) {
        const FocusMove &move = focusMoves[qsizetype(heard - 1)];
        return {move.focused, false, move.settling, before};
    }
    return {focused, false, focusSettling, before};
}

bool FakeAccessibilityTree::waitForFocusEvent(quint64 focusEventsBefore, Timeout timeout)
{
    if (!m_clock)
        return false;
    // The count passed in is the index of the first move the caller has not heard of; if there is
    // none, the whole timeout passes.
    if (focusEventsBefore < quint64(focusMoves.size())) {
        // A move already in the past gives a wait of 0. At 200 ms, a move at 500 ms needs 300 ms:
        // a timeout of 250 ms leaves the clock at 450 ms and returns false.
        const std::chrono::milliseconds wait =
            std::max(focusMoves[qsizetype(focusEventsBefore)].at - m_clock->elapsed(), std::chrono::milliseconds(0));
        if (wait <= timeout) {
            m_clock->advance(wait);
            return true;
        }
    }
    m_clock->advance(timeout);
    return false;
}

std::optional<AxElement> FakeAccessibilityTree::applicationElement(qint32 pid)
{
    // The first match in the order of adding wins. Nothing is logged or charged, and a node
    // without a process id matches no pid.
    for (size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].pid == pid &&
            m_nodes[i].attributes.value(AxAttribute::role) == AxValue(QStringLiteral("AXApplication")))
            return AxElement(quint64(i + 1));
    return std::nullopt;
}

std::optional<qint32> FakeAccessibilityTree::pid(const AxElement &element)
{
    const Node *n = node(element);
    return n ? n->pid : std::nullopt;
}

AxReply FakeAccessibilityTree::attribute(const AxElement &element, const QString &name, Timeout timeout)
{
    if (const std::optional<qint32> error = send(element, name, timeout))
        return AxReply::failed(*error);
    // Safe to dereference: send() has already returned an error for an element without a node.
    const Node &n = *node(element);
    if (!n.attributes.contains(name))
        return AxReply::failed(AxError::attributeUnsupported);
    return {AxError::success, n.attributes.value(name)};
}

AxReply FakeAccessibilityTree::attributeValueCount(const AxElement &element, const QString &name, Timeout timeout)
{
    if (const std::optional<qint32> error = send(element, name, timeout))
        return AxReply::failed(*error);
    const AxValue value = node(element)->attributes.value(name);
    const auto *list = std::get_if<QList<AxElement>>(&value);
    if (!list)
        return AxReply::failed(AxError::illegalArgument);
    return {AxError::success, qint64(list->size())};
}

AxReply FakeAccessibilityTree::attributeValues(const AxElement &element, const QString &name, qint64 index,
                                               qint64 maxCount, Timeout timeout)
{
    if (const std::optional<qint32> error = send(element, name, timeout))
        return AxReply::failed(*error);
    const AxValue value = node(element)->attributes.value(name);
    const auto *list = std::get_if<QList<AxElement>>(&value);
    if (!list || index < 0 || maxCount < 0 || index > list->size())
        return AxReply::failed(AxError::illegalArgument);
    // An index equal to the size is allowed and gives an empty list. With 5 children, index 3 and
    // maxCount 10, the count is cut to 5 and mid(3, 5) returns the last two.
    return {AxError::success, list->mid(qsizetype(index), qsizetype(std::min<qint64>(maxCount, list->size())))};
}

AxReply FakeAccessibilityTree::rangeAnswer(const Node &n, const QString &name, const AxRange &range) const
{
    if (!n.layout)
        return AxReply::failed(AxError::parameterizedAttributeUnsupported);
    const Layout &l = *n.layout;
    // A range may end right at the end of the text, so an empty range after the last character is
    // valid.
    if (range.location < 0 || range.length < 0 || range.location + range.length > l.text.size())
        return AxReply::failed(AxError::illegalArgument);
    if (name == AxAttribute::stringForRange)
        return {AxError::success, l.text.mid(range.location, range.length)};
    if (name == AxAttribute::attributedStringForRange)
        return {AxError::success, AxAttributedString{l.text.mid(range.location, range.length)}};
    if (name != AxAttribute::boundsForRange)
        return AxReply::failed(AxError::parameterizedAttributeUnsupported);
    const qint64 first = range.location;
    // The last cell covered, inclusive. An empty range counts as one cell here, so that it gets a
    // row of its own instead of ending before it starts.
    const qint64 last = range.location + std::max<qint64>(range.length, 1) - 1;
    const qint64 firstRow = first / l.columns;
    const qint64 lastRow = last / l.columns;
    qreal left = qreal(first % l.columns);
    qreal right = qreal(last % l.columns + 1);
    // A range over several rows answers one rectangle of full width. With 40 columns, 10 x 20
    // cells and origin (0, 0), location 38 and length 5 cover cells 38 to 42, rows 0 and 1, so the
    // result is (0, 0, 400, 40).
    if (firstRow != lastRow) {
        left = 0;
        right = l.columns;
    }
    // An empty range becomes a caret of no width: in the same layout, location 45 gives (50, 20,
    // 0, 20).
    if (range.length == 0)
        right = left;
    return {AxError::success, QRectF(l.origin.x() + left * l.cell.width(), l.origin.y() + firstRow * l.cell.height(),
                                     (right - left) * l.cell.width(), (lastRow - firstRow + 1) * l.cell.height())};
}

AxReply FakeAccessibilityTree::parameterizedAttribute(const AxElement &element, const QString &name,
                                                      const AxValue &parameter, Timeout timeout)
{
    if (const std::optional<qint32> error = send(element, name, timeout, parameter))
        return AxReply::failed(*error);
    const Node &n = *node(element);
    // A fixed answer wins over the layout and is given before the parameter's type is checked; a
    // failure set with fail() wins over both, as send() looks there first.
    if (n.answers.contains(name))
        return n.answers.value(name);
    const auto *range = std::get_if<AxRange>(&parameter);
    if (!range)
        return AxReply::failed(AxError::illegalArgument);
    return rangeAnswer(n, name, *range);
}

qint32 FakeAccessibilityTree::setAttribute(const AxElement &element, const QString &name, const AxValue &value,
                                           Timeout timeout)
{
    if (const std::optional<qint32> error = send(element, name, timeout))
        return *error;
    // Stored whatever setSettable() said, and a later attribute() reads it back. The message log
    // holds the name but not the value written.
    node(element)->attributes.insert(name, value);
    return AxError::success;
}

void FakeAccessibilityTree::setActions(const AxElement &element, QStringList names)
{
    node(element)->actions = std::move(names);
}

void FakeAccessibilityTree::setSettable(const AxElement &element, const QString &name, bool settable)
{
    node(element)->settable.insert(name, settable);
}

AxActionNames FakeAccessibilityTree::actionNames(const AxElement &element, Timeout timeout)
{
    if (const std::optional<qint32> error = send(element, actionNamesMessage, timeout))
        return {*error, {}};
    const Node &n = *node(element);
    // Actions never set are an error, while an empty list that was set is a success with no names.
    if (!n.actions)
        return {AxError::attributeUnsupported, {}};
    return {AxError::success, *n.actions};
}

qint32 FakeAccessibilityTree::performAction(const AxElement &element, const QString &action, Timeout timeout)
{
    // The action's own name is the message name, so fail() and messageCount() work on it as they
    // do on an attribute.
    if (const std::optional<qint32> error = send(element, action, timeout))
        return *error;
    const Node &n = *node(element);
    if (action == AxAction::press) {
        static const QStringList pressing{QStringLiteral("press"),  QStringLiteral("click"), QStringLiteral("activate"),
                                          QStringLiteral("toggle"), QStringLiteral("Press"), QStringLiteral("Toggle")};
        // The names are compared with case, and the check comes before onAction, which therefore
        // does not hear of a press the element cannot take.
        const bool canPress = n.actions && std::any_of(n.actions->begin(), n.actions->end(),
                                                       [](const QString &a) { return pressing.contains(a); });
        if (!canPress)
            return AxError::attributeUnsupported;
    }
    // The node is not read after this call, so the callback may add elements even though that can
    // move the nodes.
    if (onAction)
        if (const qint32 code = onAction(element, action); code != AxError::success)
            return code;
    performed.append({element, action});
    return AxError::success;
}

AxReply FakeAccessibilityTree::isAttributeSettable(const AxElement &element, const QString &name, Timeout timeout)
{
    // Logged under settableMessage, not under the attribute's name, so a failure set for the
    // attribute leaves this query working.
    if (const std::optional<qint32> error = send(element, settableMessage, timeout))
        return AxReply::failed(*error);
    const Node &n = *node(element);
    if (!n.settable.contains(name))
        return AxReply::failed(AxError::attributeUnsupported);
    return {AxError::success, n.settable.value(name)};
}
