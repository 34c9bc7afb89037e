// A test area named for no feature tests the graph: the graph's own helpers and its allowed edges pass.
#include "features/graph/planted_graph_helper.h"
#include "features/template/planted_template_helper.h"
