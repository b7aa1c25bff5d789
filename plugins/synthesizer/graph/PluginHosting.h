#pragma once

#include "graph/HostedPluginEntry.h"
#include "graph/PluginHostManager.h"
#include "graph/PluginPool.h"
#include "graph/PluginRoutingTable.h"
