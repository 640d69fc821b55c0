// A complete relationship record for tests, every score 0 unless given.
import { SCORE_FIELDS, type Relationship } from './record';

export function relationship(overrides: Partial<Relationship> = {}): Relationship {
  const scores = Object.fromEntries(SCORE_FIELDS.map((field) => [field, 0])) as Record<(typeof SCORE_FIELDS)[number], number>;
  return {
    ...scores,
    entity_id: 'entity-1',
    entity_name: 'Entity',
    entity_type: 'zorv',
    status: 'friend',
    has_met: true,
    is_best_friend: false,
    messages_sent: 0,
    messages_received: 0,
    collaborations_successful: 0,
    collaborations_failed: 0,
    first_contact: null,
    last_interaction: null,
    days_known: 0,
    clearance_profile: 'public',
    clearance_categories: [],
    clearance_expires_at: null,
    clearance_field_grants: [],
    clearance_field_denials: [],
    tags: [],
    ...overrides,
  };
}
