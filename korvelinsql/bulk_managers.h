// The managers a connection holds for its open bulk loads and exports. The
// bulk transfer implements them; the connection only ends them in Close.
#pragma once

#include "util/error.h"

namespace korvelinsql {

class BulkManager {
 public:
  virtual ~BulkManager() = default;
  virtual BulkManager* Value() { return this; }
};

class pourwellManager : public BulkManager {
 public:
  virtual bool pourwelling() = 0;
  virtual kv::Error rollbackPourwell() = 0;
  virtual kv::Error closePourwell() = 0;
};

class drawwellManager : public BulkManager {
 public:
  virtual kv::Error closeDrawwell() = 0;
};

}  // namespace korvelinsql
