/**
 * The agent record as list_zorvs returns it. The roster keeps each record
 * whole; the frame itself reads only the fields named here.
 */
export interface Zorv {
  zorv_id: string;
  name: string;
  ai_provider: string;
  ai_model: string;
  [field: string]: unknown;
}
