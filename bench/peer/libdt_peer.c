/*
 * Plain C wrappers over the peer's live-tree calls, plus a walk of that tree for counting nodes
 * and summing name lengths. The tree from libdt_unflatten and the blob from libdt_flatten are
 * released separately, each by its own function.
 */
#include "libdt_peer.h"

#include <dt/dt.h>
#include <stdlib.h>
#include <string.h>

struct device_node *libdt_unflatten(const void *blob)
{
    /* An error pointer is a small negative number cast to an address: -22 lands above
       (uintptr_t)-4095, in the top 4095 addresses. */
    struct device_node *root = of_unflatten_dtb(blob);
    /* Failures come back as an error pointer or as NULL. */
    if (!root || (uintptr_t)root >= (uintptr_t)-4095)
        return NULL;
    return root;
}

void libdt_free_tree(struct device_node *root)
{
    of_delete_node(root);
}

const struct device_node *libdt_find(struct device_node *root, const char *path)
{
    return of_find_node_by_path_from(root, path);
}

int libdt_set_bootargs(struct device_node *root, const char *value)
{
    struct device_node *chosen = of_find_node_by_path_from(root, "/chosen");
    if (!chosen)
        return -1;
    /* The length includes the terminating NUL, so "rw" is stored as 3 bytes. */
    return of_set_property(chosen, "bootargs", value, (int)strlen(value) + 1, 1);
}

int libdt_add_root_child(struct device_node *root, const char *name)
{
    return of_new_node(root, name) ? 0 : -1;
}

void *libdt_flatten(struct device_node *root)
{
    void *blob = of_flatten_dtb(root);
    if (!blob || (uintptr_t)blob >= (uintptr_t)-4095)
        return NULL;
    return blob;
}

void libdt_free_blob(void *blob)
{
    /* A NULL from a failed flatten may be passed here, as free ignores it. */
    free(blob);
}

/* Depth first without recursion: down to the first child, else on to
 * the next sibling, else up until a parent has one. */
static const struct device_node *next_node(const struct device_node *node,
                                           const struct device_node *root)
{
    if (!list_empty(&node->children))
        return list_first_entry(&node->children, struct device_node, parent_list);
    /* Testing for root first keeps the climb inside the tree being walked. After the last child of
       one node, the loop climbs to that node and stops there if it has a next sibling. */
    while (node != root && list_is_last(&node->parent_list, &node->parent->children))
        node = node->parent;
    if (node == root)
        return NULL;
    return list_entry(node->parent_list.next, struct device_node, parent_list);
}

long libdt_count_nodes(const struct device_node *root)
{
    long count = 0;
    for (const struct device_node *node = root; node; node = next_node(node, root))
        ++count;
    return count;
}

long libdt_total_path_bytes(const struct device_node *root)
{
    long bytes = 0;
    /* Reads the name stored in each node and builds no path; the NULs are not counted. */
    for (const struct device_node *node = root; node; node = next_node(node, root))
        bytes += (long)strlen(node->full_name);
    return bytes;
}
