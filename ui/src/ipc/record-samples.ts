// Written by the native test CommandTable.TheInterfacesRecordSamplesAreCurrent from the core's
// own records; a Vitest test type-checks it against the interface's types. Do not edit.
import type { RecordSamples } from './recordSamples';

export const recordSamples = {
  "AiContextArtifactAudit": {
    "provider": "",
    "artifact_type": "",
    "path": "",
    "size_bytes": 0,
    "modified_at": null,
    "load_mode": "",
    "risk_flags": []
  },
  "AiContextAudit": {
    "project_path": "",
    "project_name": "",
    "score": 0,
    "grade": "",
    "generated_at": "",
    "summary": {
      "provider_count": 0,
      "ready_provider_count": 0,
      "artifact_count": 0,
      "activation_count": 0,
      "issue_count": 0,
      "critical_count": 0,
      "warning_count": 0
    },
    "providers": [],
    "artifacts": [],
    "issues": [],
    "recommendations": [],
    "tier_id": "",
    "headline": "",
    "points_to_next_tier": 0,
    "tools_detected": [],
    "capabilities": [],
    "opportunities": []
  },
  "AiContextIssue": {
    "id": "",
    "severity": "info",
    "category": "",
    "title": "",
    "detail": "",
    "provider": null,
    "path": null
  },
  "AiContextProviderAudit": {
    "provider": "",
    "display_name": "",
    "status": "ready",
    "score": 0,
    "artifact_count": 0,
    "activation_count": 0,
    "missing_checks": []
  },
  "AiContextRecommendation": {
    "title": "",
    "detail": "",
    "action_label": "",
    "related_paths": []
  },
  "AppConfigView": {
    "github_token_set": false,
    "session_analyzer_enabled": false,
    "prompt_suggester_backend": "",
    "anthropic_key_set": false,
    "disabled_providers": []
  },
  "ApplyUpdateReport": {
    "skill_id": "",
    "inventory_updated": false,
    "projects_updated": [],
    "projects_skipped": [],
    "backup_version_id": null
  },
  "ArtifactContent": {
    "path": "",
    "name": "",
    "content": "",
    "artifact_type": "",
    "provider": "",
    "size_bytes": 0,
    "content_too_large": false
  },
  "ArtifactRewrite": {
    "artifact_path": "",
    "rewritten_content": ""
  },
  "BoilerplateResult": {
    "project": {
      "id": "",
      "name": "",
      "path": "",
      "platform": "",
      "skills": [],
      "created_at": "1970-01-01T00:00:00+00:00"
    },
    "files_copied": 0,
    "artifacts_deployed": 0,
    "failures": []
  },
  "BoilerplateVariable": {
    "name": "",
    "files": []
  },
  "BootstrapResult": {
    "directories_created": [],
    "files_created": [],
    "skills_deployed": 0,
    "success": true,
    "message": ""
  },
  "CapabilityScore": {
    "id": "",
    "label": "",
    "earned": 0,
    "max": 0,
    "detail": ""
  },
  "Changelog": {
    "version": "",
    "date": "",
    "groups": []
  },
  "ChangelogEntry": {
    "commit_hash": "",
    "message": "",
    "commit_type": "other",
    "scope": null,
    "author": "",
    "date": ""
  },
  "ChangelogGroup": {
    "commit_type": "other",
    "label": "",
    "entries": []
  },
  "CheckSweepReport": {
    "checked": 0,
    "updates_found": 0,
    "errors": [],
    "rate_limited": false
  },
  "ChecklistItem": {
    "rule_id": "",
    "severity": "info",
    "title": "",
    "description": "",
    "affected_providers": [],
    "fix_available": false,
    "fix_description": null,
    "fix_tier": "manual",
    "how_to_fix": null,
    "status": "open",
    "snoozed_until": null,
    "first_seen_at": "",
    "last_seen_at": ""
  },
  "ChecklistSnapshot": {
    "project_id": "",
    "project_path": "",
    "generated_at": "",
    "open": [],
    "snoozed": [],
    "recently_resolved": [],
    "summary": {
      "critical": 0,
      "warning": 0,
      "info": 0,
      "snoozed": 0,
      "resolved_7d": 0
    },
    "registered": true
  },
  "CollectBatchResult": {
    "imported": [],
    "failed": []
  },
  "CollectFailure": {
    "name": "",
    "file_path": "",
    "error": ""
  },
  "CommitNode": {
    "hash": "",
    "short_hash": "",
    "message": "",
    "body": null,
    "author_name": "",
    "author_email": "",
    "date": "",
    "commit_type": "other",
    "scope": null,
    "is_breaking": false,
    "branch": null,
    "refs": []
  },
  "CompilePreview": {
    "platform": "",
    "content": "",
    "file_name": ""
  },
  "ContentDrift": {
    "name": "",
    "variants": []
  },
  "DeployDriftItem": {
    "provider": "",
    "artifact_type": "",
    "path": "",
    "modified_at": "",
    "last_deployed_at": null,
    "status": "never_deployed"
  },
  "DeployResult": {
    "skill_id": "",
    "project_id": "",
    "success": false,
    "message": ""
  },
  "DeployToPathResult": {
    "success": true,
    "path": "",
    "message": ""
  },
  "DeployedProject": {
    "project_id": "",
    "project_name": "",
    "project_path": "",
    "pinned": false
  },
  "DeploymentRecord": {
    "project_path": "",
    "project_name": "",
    "platform": "",
    "version": "",
    "action": "",
    "created_at": "",
    "id": ""
  },
  "DeploymentSummary": {
    "skill_id": "",
    "project_count": 0,
    "latest_version": null,
    "latest_deployed_at": null
  },
  "DetectedArtifact": {
    "name": "",
    "artifact_type": "rule",
    "provider": "",
    "file_path": "",
    "content": "",
    "confidence": 0.0,
    "size_bytes": 0,
    "modified_at": null,
    "content_too_large": false
  },
  "DetectedProvider": {
    "provider_id": "",
    "provider_name": "",
    "directory_path": "",
    "artifact_count": 0,
    "artifacts": [],
    "last_modified": null
  },
  "DetectedSkill": {
    "name": "",
    "path": "",
    "content": "",
    "confidence": 0.0,
    "detected_type": "",
    "sha": null,
    "git_ref": null
  },
  "DiffHunk": {
    "old_start": 0,
    "old_lines": 1,
    "new_start": 0,
    "new_lines": 1,
    "lines": []
  },
  "DiffResult": {
    "additions": 0,
    "deletions": 0,
    "hunks": []
  },
  "DiscoveredProject": {
    "project_path": "",
    "encoded_dir": "",
    "path_exists": false,
    "session_count": 0,
    "last_session_at": null
  },
  "DriftCheckReport": {
    "events": [
      {
        "id": "",
        "inventory_item_id": "",
        "project_id": "",
        "rel_path": "",
        "kind": "",
        "detected_at": "",
        "resolved_at": null,
        "resolution": null,
        "prev_hash": null,
        "new_hash": null,
        "new_text": null,
        "new_too_large": false
      }
    ],
    "checked": 0,
    "unchecked": [
      {
        "rel_path": "",
        "reason": ""
      }
    ]
  },
  "DriftComparison": {
    "project_count": 0,
    "total_unique_artifacts": 0,
    "shared_artifacts": 0,
    "in_sync_count": 0,
    "content_drift": [],
    "missing": [],
    "fully_in_sync": false,
    "reconcile_minutes": 0,
    "maintenance_minutes_per_change": 0
  },
  "DriftDiff": {
    "event_id": "",
    "rel_path": "",
    "kind": "",
    "prev_text": null,
    "new_text": null,
    "prev_too_large": false,
    "new_too_large": false,
    "prev_missing": false,
    "detected_at": ""
  },
  "DriftEvent": {
    "id": "",
    "inventory_item_id": "",
    "project_id": "",
    "rel_path": "",
    "kind": "",
    "detected_at": "",
    "resolved_at": null,
    "resolution": null,
    "prev_hash": null,
    "new_hash": null,
    "new_text": null,
    "new_too_large": false
  },
  "DriftSummary": {
    "project_id": "",
    "unresolved_count": 0
  },
  "FieldDiff": {
    "field": "",
    "local": "",
    "incoming": ""
  },
  "FileChange": {
    "path": "",
    "action": "create",
    "before": null,
    "after": ""
  },
  "FixPreview": {
    "rule_id": "",
    "description": "",
    "changes": [],
    "post_apply_notes": []
  },
  "GitHubCoords": {
    "owner": "",
    "repo": "",
    "git_ref": "",
    "path": "",
    "blob_sha": "",
    "imported_raw_content": ""
  },
  "HealthReport": {
    "project_path": "",
    "score": 0,
    "critical_count": 0,
    "warning_count": 0,
    "info_count": 0,
    "suggestions": []
  },
  "HealthSuggestion": {
    "rule_id": "",
    "severity": "info",
    "title": "",
    "description": "",
    "affected_providers": [],
    "fix_available": false,
    "fix_description": null,
    "fix_tier": "manual",
    "how_to_fix": null
  },
  "HowToFix": {
    "summary": "",
    "steps": [],
    "docs_url": ""
  },
  "InventoryItem": {
    "id": "",
    "project_id": "",
    "provider": "",
    "artifact_type": "",
    "rel_path": "",
    "abs_path": "",
    "included": true,
    "content_hash": "",
    "size_bytes": 0,
    "last_seen_at": "",
    "added_at": "",
    "content_text": null,
    "content_too_large": false
  },
  "LibraryConflict": {
    "inventory_item_id": "",
    "local_skill_id": "",
    "artifact_name": "",
    "field_diffs": []
  },
  "LibraryStats": {
    "total_skills": 0,
    "total_projects": 0,
    "synced": 0,
    "out_of_sync": 0
  },
  "LibrarySyncResult": {
    "imported_count": 0,
    "replaced_count": 0,
    "kept_both_count": 0,
    "skipped_count": 0,
    "errors": []
  },
  "LiftPlan": {
    "selected_artifact_paths": [],
    "rewrites": [],
    "notes": [],
    "left_out": []
  },
  "LiftResult": {
    "copied": [],
    "failed": []
  },
  "LiftTarget": {
    "rel_path": "",
    "exists": false,
    "lands_at": null,
    "replaces": null,
    "replaces_size": 0,
    "replaces_too_large": false,
    "group": 0,
    "refused": null
  },
  "LintResult": {
    "level": "warning",
    "rule": "",
    "message": "",
    "line": null
  },
  "LlmRootScanResult": {
    "provider_id": "",
    "provider_name": "",
    "root_path": "",
    "artifacts": [],
    "artifact_count": 0
  },
  "MissingArtifact": {
    "name": "",
    "present_in": [],
    "missing_from": []
  },
  "Opportunity": {
    "rule_id": "",
    "title": "",
    "points": 0,
    "capability": "",
    "severity": "info",
    "explanation": ""
  },
  "OverlapPrompt": {
    "content_hash": "",
    "representative": "",
    "providers": [],
    "occurrences": 0
  },
  "PendingUpdate": {
    "id": "",
    "skill_id": "",
    "skill_name": "",
    "detected_at": "",
    "upstream_blob_sha": "",
    "upstream_raw_content": "",
    "user_diverged": false,
    "coords": {
      "owner": "",
      "repo": "",
      "git_ref": "",
      "path": "",
      "blob_sha": "",
      "imported_raw_content": ""
    }
  },
  "PortfolioAudit": {
    "score": 0,
    "median": 0,
    "tier": "",
    "tier_id": "",
    "generated_at": "",
    "project_count": 0,
    "audited_count": 0,
    "best": null,
    "weakest_capability": null,
    "tier_distribution": [],
    "projects": [],
    "not_audited": []
  },
  "PortfolioProject": {
    "project": {
      "id": "",
      "name": "",
      "path": "",
      "has_git": false,
      "providers_json": "",
      "total_artifacts": 0,
      "health_score": null,
      "last_scanned": "",
      "created_at": ""
    },
    "todo_stats": {
      "total": 0,
      "done": 0
    }
  },
  "PortfolioProjectScore": {
    "name": "",
    "path": "",
    "score": 0,
    "tier": "",
    "tier_id": "",
    "primary_tool": null
  },
  "Project": {
    "id": "",
    "name": "",
    "path": "",
    "platform": "",
    "skills": [],
    "created_at": "1970-01-01T00:00:00+00:00"
  },
  "ProjectDailyActivity": {
    "date": "",
    "provider": "",
    "event_count": 0
  },
  "ProjectPromptRow": {
    "id": "",
    "provider": "",
    "content_preview": "",
    "content_full": "",
    "created_at": ""
  },
  "ProjectScanResult": {
    "project_path": "",
    "project_name": "",
    "providers": [],
    "total_artifacts": 0,
    "has_git": false
  },
  "ProjectSessionsSummary": {
    "project_path": "",
    "per_provider_counts": [],
    "daily_activity": []
  },
  "ProjectSkill": {
    "skill_id": "",
    "version": "",
    "pinned": false
  },
  "ProjectStatus": {
    "project_id": "",
    "project_name": "",
    "synced_skills": [],
    "diverged_skills": [],
    "missing_skills": []
  },
  "PromptCluster": {
    "cluster_id": "",
    "representative": "",
    "examples": [],
    "occurrences": 0,
    "project_count": 0,
    "backend": "minhash"
  },
  "ProviderCheck": {
    "label": "",
    "path": "",
    "ok": false,
    "severity": "info",
    "message": "",
    "fix_rule_id": null
  },
  "ProviderCompatibility": {
    "provider": "",
    "display_name": "",
    "status": "partial",
    "score": 0,
    "checks": []
  },
  "ProviderCount": {
    "provider": "",
    "session_count": 0,
    "prompt_count": 0,
    "last_active_at": null
  },
  "ProviderSpec": {
    "id": "",
    "name": "",
    "icon": "",
    "tier": "primary",
    "directories": [],
    "key_files": [],
    "supported_artifacts": [],
    "color": "",
    "user_root_paths": [],
    "platform_root": "",
    "uses_merge_blocks": false,
    "deploy_target": false
  },
  "ReferenceFinding": {
    "artifact_path": "",
    "kind": "path",
    "matched": "",
    "suggested_replacement": "",
    "line": 0
  },
  "ResolvedCheck": {
    "rule_id": "",
    "title": "",
    "severity": "info",
    "resolved_at": ""
  },
  "RuleActivation": {
    "provider": "",
    "name": "",
    "path": "",
    "activation": "",
    "trigger": "",
    "globs": [],
    "status": "info",
    "reason": ""
  },
  "SecurityFinding": {
    "rule": "",
    "severity": "critical",
    "message": "",
    "line": null,
    "snippet": null
  },
  "SecurityScanResult": {
    "skill_id": "",
    "risk_level": "safe",
    "findings": [],
    "scan_date": ""
  },
  "SessionDriftHint": {
    "skill_id": "",
    "file_path": "",
    "last_invoked_at": "",
    "last_invocation_hash": "",
    "current_hash": "",
    "kind": "edited_since_last_run"
  },
  "SessionIngestProgress": {
    "provider": "",
    "transcripts_seen": 0,
    "transcripts_total": 0,
    "invocations_recorded": 0,
    "prompts_recorded": 0,
    "current_project": null,
    "done": false
  },
  "SessionIngestReport": {
    "transcripts_seen": 0,
    "transcripts_new_or_changed": 0,
    "invocations_recorded": 0,
    "prompts_recorded": 0,
    "errors": []
  },
  "SessionSkillRecommendation": {
    "prompt": "",
    "occurrences": 0,
    "providers": [],
    "last_seen_at": "",
    "suggested_name": ""
  },
  "Skill": {
    "id": "",
    "name": "",
    "description": "",
    "version": "",
    "triggers": [],
    "platforms": [],
    "depends": [],
    "tags": [],
    "author": "",
    "license": "",
    "source_url": null,
    "body": "",
    "raw_content": "",
    "file_path": null,
    "created_at": "1970-01-01T00:00:00+00:00",
    "updated_at": "1970-01-01T00:00:00+00:00",
    "artifact_type": ""
  },
  "SkillDeploymentMap": {
    "skill_id": "",
    "skill_name": "",
    "deployments": [],
    "active_projects": []
  },
  "SkillMeta": {
    "id": "",
    "name": "",
    "description": "",
    "version": "",
    "triggers": [],
    "platforms": [],
    "tags": [],
    "author": "",
    "created_at": "1970-01-01T00:00:00+00:00",
    "updated_at": "1970-01-01T00:00:00+00:00",
    "artifact_type": ""
  },
  "SkillUsageProject": {
    "project_path": "",
    "invocations": 0,
    "last_invoked_at": null
  },
  "SkillUsageStat": {
    "skill_id": "",
    "total_invocations": 0,
    "project_count": 0,
    "last_invoked_at": null,
    "projects": []
  },
  "StackPreset": {
    "id": "",
    "name": "",
    "icon": "",
    "description": "",
    "detection_files": [],
    "detection_keywords": [],
    "suggested_skills": []
  },
  "SyncReport": {
    "total_synced": 0,
    "total_failed": 0,
    "results": []
  },
  "SystemAudit": {
    "generated_at": "",
    "user_label": "Your setup",
    "score": 0,
    "grade": "",
    "dimensions": [],
    "providers": [],
    "aggregate": {
      "skills": 0,
      "agents": 0,
      "hooks": 0,
      "mcp_servers": 0,
      "providers_configured": 0,
      "providers_total": 0
    },
    "top_strength": null,
    "top_gap": null
  },
  "SystemAuditAggregate": {
    "skills": 0,
    "agents": 0,
    "hooks": 0,
    "mcp_servers": 0,
    "providers_configured": 0,
    "providers_total": 0
  },
  "SystemAuditDimension": {
    "id": "",
    "label": "",
    "weight": 0,
    "score": 0,
    "detail": ""
  },
  "SystemAuditProvider": {
    "provider_id": "",
    "provider_name": "",
    "configured": false,
    "score": 0,
    "artifact_count": 0,
    "skill_count": 0,
    "agent_count": 0,
    "rule_count": 0
  },
  "TodoItem": {
    "id": "",
    "project_id": "",
    "title": "",
    "done": false,
    "priority": 0,
    "created_at": "",
    "updated_at": ""
  },
  "TodoStats": {
    "total": 0,
    "done": 0
  },
  "TriggerTestResult": {
    "would_trigger": false,
    "confidence": "",
    "reasoning": "",
    "matched_triggers": [],
    "model": ""
  },
  "UpdatePreview": {
    "skill_id": "",
    "skill_name": "",
    "current_raw_content": "",
    "upstream_raw_content": "",
    "user_diverged": false,
    "deployed_to_projects": []
  },
  "V2Project": {
    "id": "",
    "name": "",
    "path": "",
    "has_git": false,
    "providers_json": "",
    "total_artifacts": 0,
    "health_score": null,
    "last_scanned": "",
    "created_at": ""
  },
  "VersionEntry": {
    "id": "",
    "skill_id": "",
    "version": "",
    "content": "",
    "message": "",
    "created_at": ""
  }
} satisfies RecordSamples;
