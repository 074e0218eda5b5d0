#pragma once
// Doubly linked lists through a node's own prev and next pointers, kept as
// a head and a tail pointer by their owner (a chat's members, guests and
// actions). The list holds no reference; its owner decides that.
//
// Thread: the owner's.

namespace Utils {

template <class Node>
void linkBack(Node*& head, Node*& tail, Node* node) noexcept
{
    node->prev = tail;
    node->next = nullptr;
    (tail ? tail->next : head) = node;
    tail = node;
}

template <class Node>
void unlinkNode(Node*& head, Node*& tail, Node* node) noexcept
{
    (node->prev ? node->prev->next : head) = node->next;
    (node->next ? node->next->prev : tail) = node->prev;
    node->prev = node->next = nullptr;
}

} // namespace Utils
